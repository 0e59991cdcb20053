#pragma once

// The program's version: the release number and, when it was built from a git checkout,
// the commit ("0.1.0 (git 1a2b3c4d5e)", with "-dirty" when the tree had changes).
const char *DorvikVersion();
