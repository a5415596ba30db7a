#pragma once
// quillbox-sim maker init DIR
// quillbox-sim maker release DIR --model qb3|qbpk --version vX.Y.Z [--variants lpc55,nrf52]
//     [--signer official|test|none] [--sdk vA.B.C] [--quilltool vA.B.C] [--size BYTES]
//     [--break CHECK]
// quillbox-sim maker release DIR --app --version vX.Y.Z

#include <string>
#include <vector>

namespace quillbox::sim::daemon {

int maker_command(const std::vector<std::string>& arguments);

}  // namespace quillbox::sim::daemon
