#pragma once
// Emptying a line edit that held a PIN, a password or an OTP secret.

class QLineEdit;

namespace quillboxapp {

// Empties the field and overwrites what Qt lets us reach of its text: the field's own buffer,
// once the field has let go of it and we hold its last reference (writing to it then changes it
// in place instead of making a copy). setText also drops the undo history, which clear() would
// have kept. Out of reach, and so only freed: the buffer of a text shared elsewhere (a copy the
// caller still holds), the intermediate texts of earlier keystrokes, and the field's layout of a
// shown (not masked) text.
void wipe_secret_field(QLineEdit* field);

}  // namespace quillboxapp
