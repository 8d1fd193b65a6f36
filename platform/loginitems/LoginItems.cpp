/*
 * Reads and writes XDG autostart entries. resolvedItems() lists the .desktop files in folder() in
 * sorted order and passes each file's text to resolve(). resolve() takes the first Exec of the
 * [Desktop Entry] group, splits it with argumentsOfExec() and picks the program with
 * programOfExec(). An existing absolute program is then mapped to its innermost .app folder when
 * it has one. add() works the other way: it builds the entry with execValue(), whose quoting
 * argumentsOfExec() undoes, and creates the file under an unused name.
 */
#include "platform/loginitems/LoginItems.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files/PathName.h"

namespace tavrin::platform {

namespace fs = std::filesystem;

namespace {

std::string home() {
    const char* value = std::getenv("HOME");
    // An unset or empty HOME falls back to "/", which makes the folder "/.config/autostart".
    return value && *value ? value : "/";
}

std::string trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    // A trailing carriage return is also dropped, so lines ending in CRLF parse like plain ones.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// The string-level escapes of desktop entry values: \s \n \t \r \\.
std::string unescapeString(const std::string& value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash in last position has nothing after it and is kept as is. Any escaped
        // character not in the list stands for itself, so a doubled backslash gives one backslash.
        if (value[i] == '\\' && i + 1 < value.size()) {
            switch (value[++i]) {
                case 's':
                    text += ' ';
                    break;
                case 'n':
                    text += '\n';
                    break;
                case 't':
                    text += '\t';
                    break;
                case 'r':
                    text += '\r';
                    break;
                default:
                    text += value[i];
                    break;
            }
        } else {
            text += value[i];
        }
    }
    return text;
}

// The innermost ".app" folder on an absolute path, from its text.
std::optional<std::string> enclosingBundle(const fs::path& path) {
    // Walks from the path toward the root, so the innermost bundle wins:
    // /A.app/Contents/B.app/Contents gives /A.app/Contents/B.app.
    for (fs::path folder = path; !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path()) {
        if (folder.extension() == ".app" && folder.filename() != ".app") {
            return folder.string();
        }
    }
    return std::nullopt;
}

}  // namespace

std::string LoginItems::folder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base = config && *config ? config : home() + "/.config";
    return base + "/autostart";
}

std::string LoginItems::bundleExecutable(const std::string& bundlePath) {
    const std::string bundle = PathName::withoutTrailingSlashes(bundlePath);
    return bundle + "/Contents/" + PathName::baseName(bundle);
}

namespace {

// One argument of an Exec value. Quoting rule: inside double quotes, " ` $ and \ take a backslash;
// then the string rule doubles every backslash once more. A literal % is written %%.
std::string quotedArgument(const std::string& argument) {
    std::string value = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$') {
            // Two layers of escaping apply. The Exec rule puts a backslash before the quote, and
            // the string rule then doubles that backslash, so a quote is written as two
            // backslashes and the quote, and a backslash as four backslashes.
            value += "\\\\";
            value += c;
        } else if (c == '\\') {
            value += "\\\\\\\\";
        } else if (c == '%') {
            value += "%%";
        } else if (c == '\n') {
            value += "\\n";
        } else {
            value += c;
        }
    }
    return value + "\"";
}

}  // namespace

std::string LoginItems::execValue(const std::string& program, const Environment& environment) {
    std::string value;
    if (!environment.empty()) {
        value = "env ";
        for (const auto& [name, setting] : environment) {
            // Each setting is one quoted argument, so a value containing spaces stays whole.
            value += quotedArgument(name + "=" + setting) + " ";
        }
    }
    return value + quotedArgument(program);
}

std::optional<std::vector<std::string>> LoginItems::argumentsOfExec(const std::string& value) {
    // String escapes are undone before splitting, so only the Exec quoting rule is left to handle
    // inside quotes.
    const std::string text = unescapeString(trim(value));
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        std::string argument;
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // Inside quotes, a backslash keeps just the character after it. Unquoted arguments
                // keep their backslashes.
                if (text[i] == '\\' && i + 1 < text.size()) {
                    ++i;
                }
                argument += text[i];
            }
            if (i >= text.size()) {
                return std::nullopt;  // no closing quote
            }
            ++i;
        } else {
            for (; i < text.size() && text[i] != ' ' && text[i] != '\t'; ++i) {
                argument += text[i];
            }
        }
        // "%%" stands for "%".
        std::string unpercented;
        for (std::size_t k = 0; k < argument.size(); ++k) {
            unpercented += argument[k];
            // Turns "%%" into "%" and leaves any other % untouched: "100%%" gives "100%".
            if (argument[k] == '%' && k + 1 < argument.size() && argument[k + 1] == '%') {
                ++k;
            }
        }
        arguments.push_back(std::move(unpercented));
    }
    return arguments;
}

std::optional<std::string> LoginItems::programOfExec(const std::string& value) {
    const auto arguments = argumentsOfExec(value);
    if (!arguments || arguments->empty()) {
        return std::nullopt;
    }
    std::size_t first = 0;
    // "env NAME=value ... program": the program is the one env starts.
    if (fs::path((*arguments)[0]).filename() == "env") {
        // After env, every argument containing '=' is a setting, and the first one without '=' is
        // the program. "env A=1 /bin/x" gives "/bin/x", while "env A=1" alone gives nothing.
        for (first = 1; first < arguments->size() && (*arguments)[first].find('=') != std::string::npos;
             ++first) {
        }
    }
    if (first >= arguments->size() || (*arguments)[first].empty()) {
        return std::nullopt;
    }
    return (*arguments)[first];
}

std::optional<std::string> LoginItems::resolve(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    bool inEntry = false;
    std::optional<std::string> exec;
    bool hidden = false;
    while (std::getline(lines, line)) {
        const std::string trimmed = trim(line);
        if (trimmed.empty() || trimmed[0] == '#') {
            continue;
        }
        if (trimmed[0] == '[') {
            // Any other group header ends the [Desktop Entry] group, so keys in later groups are
            // ignored.
            inEntry = trimmed == "[Desktop Entry]";
            continue;
        }
        const auto equals = trimmed.find('=');
        if (!inEntry || equals == std::string::npos) {
            continue;
        }
        const std::string key = trim(std::string_view(trimmed).substr(0, equals));
        const std::string value = trim(std::string_view(trimmed).substr(equals + 1));
        // The first Exec counts. For Hidden, the last value counts.
        if (key == "Exec" && !exec) {
            exec = value;
        } else if (key == "Hidden") {
            hidden = value == "true";
        }
    }
    if (hidden || !exec) {
        return std::nullopt;
    }
    auto program = programOfExec(*exec);
    // programOfExec never answers an empty string, so reading the first character stays within
    // range.
    if (!program || (*program)[0] != '/') {
        return std::nullopt;
    }
    std::error_code error;
    // When exists fails, for instance on a denied permission, it answers false, so the entry does
    // not resolve.
    if (!fs::exists(*program, error)) {
        return std::nullopt;
    }
    // The walk starts at the program's folder, so the program file itself is never taken as the
    // bundle.
    if (auto bundle = enclosingBundle(fs::path(*program).parent_path())) {
        return bundle;
    }
    return program;
}

std::vector<LoginItems::Item> LoginItems::resolvedItems() {
    std::vector<std::string> files;
    std::error_code error;
    // A missing or unreadable folder gives no items instead of throwing. An error during iteration
    // ends the listing.
    for (fs::directory_iterator it(folder(), error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".desktop" && it->is_regular_file(error)) {
            files.push_back(it->path().string());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<Item> items;
    for (const auto& file : files) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        // A file that cannot be opened reads as empty text and so does not resolve.
        if (auto path = resolve(text.str())) {
            items.push_back({file, *path});
        }
    }
    return items;
}

bool LoginItems::add(const std::string& bundlePath, const Environment& environment) {
    const std::string program = bundleExecutable(bundlePath);
    const std::string name = fs::path(program).filename().string();
    std::error_code error;
    fs::create_directories(folder(), error);
    const std::string content = "[Desktop Entry]\nType=Application\nName=" + name +
                                "\nExec=" + execValue(program, environment) + "\nTerminal=false\n";
    // O_EXCL makes the name check and the creation a single step. When Foo.desktop exists, open
    // fails with EEXIST and Foo-2.desktop is tried next, up to Foo-999.desktop. O_NOFOLLOW makes
    // open fail on a symbolic link at the name.
    for (int n = 1; n < 1000; ++n) {
        const std::string file =
            folder() + "/" + name + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".desktop";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        std::size_t written = 0;
        while (written < content.size()) {
            const ssize_t count = ::write(fd, content.data() + written, content.size() - written);
            // A write error or a zero count stops the loop, and the function then answers false.
            if (count <= 0) {
                break;
            }
            written += static_cast<std::size_t>(count);
        }
        ::close(fd);
        return written == content.size();
    }
    return false;
}

bool LoginItems::remove(const Item& item) {
    std::error_code error;
    fs::remove(item.file, error);
    // A file that was already gone also counts as removed.
    return !fs::exists(item.file, error);
}

}  // namespace tavrin::platform
