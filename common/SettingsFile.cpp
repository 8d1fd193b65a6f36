/*
 * Keeps one settings file in step with disk through SafeFile, remembering its state, the bytes
 * last read or written, and the last read and write problems. read() turns each SafeFile outcome
 * into either a problem text or a root dictionary, and remember() records the result and sets
 * changed_ by comparing it with what was held before. With holdTornRewrite, a file that looks
 * half-rewritten answers nothing and leaves the remembered state untouched. write() is refused
 * while the file is unreadable; otherwise it replaces the file with XML and remembers those bytes.
 * moveAside() marks the file absent, and that makes writing possible again.
 */
#include "common/SettingsFile.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/DateStamp.h"
#include "common/Log.h"
#include "common/PropertyList.h"
#include "platform/files/SafeFile.h"

namespace tavrin {

namespace {

using platform::SafeFile;

std::string systemText(int error) {
    return std::generic_category().message(error);
}

}  // namespace

SettingsFile::SettingsFile(std::string path) : path_(std::move(path)) {}

void SettingsFile::remember(State state, std::string bytes, std::string problem) {
    // The comparison runs before the fields are overwritten. A missing file and an empty file both
    // remember absent with no bytes, so switching between the two is not a change.
    changed_ = state != state_ || bytes != bytes_ || problem != readProblem_;
    state_ = state;
    bytes_ = std::move(bytes);
    readProblem_ = std::move(problem);
}

std::optional<PlistValue::Dictionary> SettingsFile::read(bool holdTornRewrite) {
    SafeFile::Reading reading = SafeFile::readRegularFile(path_, PropertyList::kMaxFileSize);
    std::optional<PlistValue::Dictionary> dictionary;
    std::string problem;
    // Reset on every call, so it describes only this read.
    caughtMidRewrite_ = false;
    switch (reading.outcome) {
        case SafeFile::ReadOutcome::missing:
            break;
        case SafeFile::ReadOutcome::read:
            if (!reading.contents.empty()) {
                auto value = PropertyList::parse(reading.contents);
                // Bytes equal to the remembered ones are not held back: the same damaged content
                // seen again is treated as settled and reported as unreadable.
                if (!value && holdTornRewrite && reading.contents != bytes_) {
                    caughtMidRewrite_ = true;
                } else if (!value) {
                    problem =
                        "it is not a property list that can be read (damaged, cut short or nested too "
                        "deeply)";
                } else if (!value->isDictionary()) {
                    problem = "it does not hold a dictionary";
                } else {
                    dictionary = std::move(*value->asDictionary());
                }
            } else if (holdTornRewrite && !bytes_.empty()) {
                caughtMidRewrite_ = true;
            }
            break;
        case SafeFile::ReadOutcome::symbolicLink:
            problem = "it is a symbolic link";
            break;
        case SafeFile::ReadOutcome::notRegularFile:
            problem = "it is not a regular file";
            break;
        case SafeFile::ReadOutcome::tooLarge:
            problem = "it is larger than 16 MiB";
            break;
        case SafeFile::ReadOutcome::failed:
            problem = systemText(reading.error);
            break;
    }
    // Returns before remember(), so the state, bytes and problems keep their values from the
    // previous read or write.
    if (caughtMidRewrite_) {
        changed_ = false;
        return std::nullopt;
    }
    if (!problem.empty()) {
        TLOG_INFO("Settings file {} cannot be read: {}; it is not written over", path_, problem);
        // The unreadable bytes are kept, so when the same bytes are read again changed() stays
        // false and holdTornRewrite does not hold them back.
        remember(State::unreadable, std::move(reading.contents), std::move(problem));
    } else if (dictionary) {
        remember(State::readable, std::move(reading.contents), {});
    } else {
        remember(State::absent, {}, {});
    }
    return dictionary;
}

bool SettingsFile::write(const PlistValue& value) {
    if (state_ == State::unreadable) {
        // Not news, because the reason was already logged when the file was read.
        writeFailureIsNews_ = false;
        writeProblem_ = readProblem_;
        TLOG_INFO("Not writing {}: it could not be read ({})", path_, readProblem_);
        return false;
    }
    std::string xml = PropertyList::toXml(value);
    if (!SafeFile::replaceContents(path_, xml)) {
        // errno is read right away, before the logging call can disturb it.
        std::string problem = systemText(errno);
        TLOG_INFO("Could not write {}: {}", path_, problem);
        // Two failures in a row with the same text make only the first one news; a success clears
        // writeProblem_, so the next failure is news again.
        writeFailureIsNews_ = problem != writeProblem_;
        writeProblem_ = std::move(problem);
        return false;
    }
    writeFailureIsNews_ = false;
    writeProblem_.clear();
    state_ = State::readable;
    // Remembering the written XML lets the watcher's later read of those same bytes report no
    // change.
    bytes_ = std::move(xml);
    readProblem_.clear();
    return true;
}

std::optional<std::string> SettingsFile::moveAside() {
    namespace fs = std::filesystem;
    const fs::path path(path_);
    // For a path dir/printers.plist and a stamp S, the first target is dir/printers-S.plist, then
    // dir/printers-S-2.plist, and so on up to -99.
    const std::string stem = path.stem().string() + "-" + dateStamp();
    const std::string extension = path.extension().string();
    for (int number = 1; number < 100; ++number) {
        const std::string suffix = number == 1 ? std::string() : "-" + std::to_string(number);
        const std::string target = (path.parent_path() / (stem + suffix + extension)).string();
        if (SafeFile::moveWithoutReplacing(path_, target)) {
            TLOG_INFO("Moved the settings file {} aside to {}", path_, target);
            remember(State::absent, {}, {});
            return target;
        }
        // Only a name that is already taken moves on to the next number; any other error stops the
        // search.
        if (errno != EEXIST) {
            break;
        }
    }
    // After 99 names that are all taken, errno is still EEXIST from the last attempt.
    writeProblem_ = systemText(errno);
    TLOG_INFO("Could not move the settings file {} aside: {}", path_, writeProblem_);
    return std::nullopt;
}

}  // namespace tavrin
