#pragma once
// Protections of a process that holds PINs, passwords and OTP secrets in its memory.

namespace quillbox {

// No core dump: a crash must not write the process's memory, secrets and all, to a file. The
// process becomes non-dumpable (which also keeps other processes of the same user from reading
// its memory through /proc) and its core file size limit becomes 0. Throws IoError when either
// cannot be set.
void disable_core_dumps();

}  // namespace quillbox
