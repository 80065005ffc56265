#pragma once
// The binary with no controlling terminal, standard input closed and
// standard output a pipe, as in CI or a script.

#include <string>
#include <vector>

struct Headless {
    std::string out;
    int status;
};

// env: NAME=value strings; asNobody: drop to the unprivileged user first
// (only when running as root), for what root would be allowed anyway.
// fileSizeLimit: bytes past which no file may grow, as on a full disk (0: none).
// program: another copy of the binary to run.
Headless runHeadless(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                     bool asNobody = false, long fileSizeLimit = 0, const std::string& program = VERSALO_BINARY);

// The same with standard input a pipe that holds `keys` and then ends, as
// with "printf x | versalo ...".
Headless runPiped(const std::vector<std::string>& args, const std::string& keys,
                  const std::vector<std::string>& env = {});
