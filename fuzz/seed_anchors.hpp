/*
 * Holds, as one JSON string, the trust anchors that match the current seed corpus. Under
 * nrf52_signature_keys, each model has a list of DER public keys, each with a name and an official
 * flag; sb2_kek and sb2_rkth serve the SB2 images. write_anchors in make_seeds.cpp rewrites the
 * file from a freshly generated identity on every run, so it matches only the seeds made in that
 * same run.
 */
#pragma once
// Written by fuzz_make_seeds together with the seeds: the trust anchors of the test maker
// identity that signed them.
namespace fuzzing::anchors {
inline constexpr const char* SETTINGS =
    R"({"nrf52_signature_keys":{"QB3":[{"der":"3059301306072a8648ce3d020106082a8648ce3d03010703420004296a7ca2dae6fae81cc1145bded8f5250edc8e17168f9bef1ceef4f79fd9caf002541c71925b6192c6e91f16baecc984696a5f2ef2186aeb4f45ad65aaff0a84","name":"Quillbox","official":true},{"der":"3059301306072a8648ce3d020106082a8648ce3d030107034200049d2bb2bfee449b1e9c7d70c25e5894269403b0744336d3998d161250d72b118cfe3e2bbc08b33e87bb47e1024867b8b6d491afced9838cd225af02ee25c6c78c","name":"Quillbox Test","official":false}],"QBPK":[{"der":"3059301306072a8648ce3d020106082a8648ce3d03010703420004301e343eb2fd651d187b80d6c697074a89d619426f996ce9838baea24126a44c361f892d4b3bbd750c6eebba84d5e90919756a970ddfd2dae730326ba5548e44","name":"Quillbox","official":true},{"der":"3059301306072a8648ce3d020106082a8648ce3d03010703420004455d8942f4b19cc1e4cfbf841a8eafba72c77b36af974ea254fa0ec27ff70e3966f2f3dfcb1ef7a06b5a92a0706f08054ec14697c8d6ff25e30c00ee68ea9281","name":"Quillbox Test","official":false}]},"sb2_kek":"ba140c2fb94a544d7ce36c95254c4b30d7d46c7fe270f771d275397d1c4dcd35","sb2_rkth":"3eb9298cb3b6de87f5279fe4802993fabf8ae87be3511612c01ce5da9b8c6e03"})";
}  // namespace fuzzing::anchors
