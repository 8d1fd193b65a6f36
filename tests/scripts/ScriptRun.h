#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tavrin::test {

/// What a script printed (standard output and error, interleaved) and how it ended.
struct ScriptRun {
    int status = -1;
    std::string output;
};

/// Runs `args` (a script of the tree and its arguments) with `environment` joined to this process's,
/// standard input empty, and answers its output and exit status. `folder` holds the output file.
ScriptRun runScript(const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& environment,
                    const std::string& folder);

/// Writes an executable file (a stand-in for a command, put first on PATH).
void writeExecutable(const std::string& path, const std::string& text);

}  // namespace tavrin::test
