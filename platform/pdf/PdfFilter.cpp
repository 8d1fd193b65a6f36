#include "platform/pdf/PdfFilter.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <sstream>

#include "platform/files/SafeFile.h"
#include "platform/process/ChildProcess.h"
#include "platform/text/Trim.h"

namespace tavrin::platform {

namespace {

// Blanks around a line, a key or a value; "\r" too, for descriptions written with CRLF line ends.
std::string trim(std::string_view text) {
    return std::string(trimCharacters(text, " \t\r"));
}

bool isAcceptableArgument(const std::string& argument) {
    if (argument.size() < 3 || argument[0] != '-' || (argument[1] != 'd' && argument[1] != 's')) {
        return false;
    }
    // The program chooses the files; a description names neither them nor a way around SAFER.
    const std::string option = argument.substr(2, argument.find('=') - 2);
    return option != "OutputFile" && option != "NOSAFER" && option != "DELAYSAFER" &&
           argument.find('\0') == std::string::npos;
}

}  // namespace

std::shared_ptr<PdfFilter> PdfFilter::filterWithFile(const std::string& path) {
    const auto text = SafeFile::readContents(path);
    return text ? filterWithDescription(*text) : nullptr;
}

std::shared_ptr<PdfFilter> PdfFilter::filterWithDescription(const std::string& text) {
    auto filter = std::make_shared<PdfFilter>();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            return nullptr;
        }
        const std::string key = trim(line.substr(0, colon));
        const std::string value = trim(line.substr(colon + 1));
        if (key == "Name") {
            filter->name_ = value;
        } else if (key == "Ghostscript") {
            if (!isAcceptableArgument(value)) {
                return nullptr;
            }
            filter->arguments_.push_back(value);
        } else {
            return nullptr;
        }
    }
    return filter->arguments_.empty() ? nullptr : filter;
}

namespace {

// The renderer tells no reason when it fails: a file system with no room left at its output is the one
// a user can answer, so it is the one named.
bool failed(const std::string& output) {
    constexpr unsigned long long kNoRoom = 1 << 20;
    const std::string folder = output.substr(0, output.rfind('/') + 1);
    struct statvfs fs {};
    const bool full = ::statvfs(folder.empty() ? "." : folder.c_str(), &fs) == 0 &&
                      static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kNoRoom;
    errno = full ? ENOSPC : EIO;
    return false;
}

}  // namespace

bool PdfFilter::apply(const std::string& input, const std::string& output) const {
    std::vector<std::string> args = {"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET"};
    args.insert(args.end(), arguments_.begin(), arguments_.end());
    // "%" in an output name is a page-number pattern to Ghostscript: double it to keep it literal.
    std::string escaped;
    for (char c : output) {
        escaped += c;
        if (c == '%') {
            escaped += '%';
        }
    }
    args.push_back("-sOutputFile=" + escaped);
    args.push_back("-f");
    args.push_back(input);
    const ChildProcess::Setup quiet{.input = "/dev/null", .output = "/dev/null"};
    timedOut_ = false;
    ChildProcess renderer;
    if (!renderer.start(args, quiet)) {
        return failed(output);
    }
    std::optional<int> status;
    if (timeLimit_) {
        status = renderer.waitFor(*timeLimit_);
        if (renderer.isRunning()) {
            renderer.stop(std::chrono::milliseconds(0));  // past its time: killed at once
            timedOut_ = true;
            return failed(output);
        }
    } else {
        status = renderer.wait();
    }
    struct stat st {};
    if (status != 0 || ::stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        return failed(output);
    }
    return true;
}

}  // namespace tavrin::platform
