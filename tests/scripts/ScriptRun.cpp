/*
 * Runs a script through ChildProcess with input from /dev/null and both output streams written to
 * script-output.txt in the given folder, then reads that file back; also writes executable command
 * files.
 */
#include "tests/scripts/ScriptRun.h"

#include <sys/stat.h>

#include <fstream>

#include "platform/process/ChildProcess.h"
#include "tests/support/TestFiles.h"

namespace tavrin::test {

ScriptRun runScript(const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& environment,
                    const std::string& folder) {
    platform::ChildProcess::Setup setup;
    setup.environment = environment;
    setup.input = "/dev/null";
    setup.output = folder + "/script-output.txt";
    // Sending error into the same file keeps both streams in one text.
    setup.errorToOutput = true;
    ScriptRun run;
    run.status = platform::ChildProcess::run(args, setup);
    run.output = fileContents(setup.output);
    return run;
}

void writeExecutable(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

}  // namespace tavrin::test
