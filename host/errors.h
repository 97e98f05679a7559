// The host's two kinds of failure, each reported as one line "FILE: cause".
#pragma once

#include <stdexcept>

// A failure the user must hear about; exit 1.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A request the program refuses before touching anything (output = input,
// --no-clobber on an existing file): exit 2.
struct RefusedError : HostError {
    using HostError::HostError;
};
