#include "desktop/helpers/ScreenReader.h"

#include "helpers/Eventually.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace velloway::test {

namespace {

// Debian's Python, whose pyatspi comes with python3-pyatspi; not whichever python3 is first
// on the PATH.
const std::string python = "/usr/bin/python3";

const std::string fieldSeparator = " | ";

// Undoes the script's escapes: \\ for a backslash, \n for a line break, \| for a bar.
std::string unescaped(const std::string& text) {
    std::string plain;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) {
            ++at;
            plain += text[at] == 'n' ? '\n' : text[at];
        } else {
            plain += text[at];
        }
    }
    return plain;
}

std::vector<std::string> fields(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (auto at = text.find(fieldSeparator); at != std::string::npos;
         at = text.find(fieldSeparator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + fieldSeparator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::string lastLine(const std::string& text) {
    const auto lines = split(text, '\n');
    return lines.empty() ? std::string() : lines.back();
}

std::string readWhole(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

} // namespace

bool AccessibleObject::is(const std::string& state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
}

bool AccessibleObject::can(const std::string& action) const {
    return std::find(actions.begin(), actions.end(), action) != actions.end();
}

std::optional<AccessibleObject> parseTreeLine(const std::string& line) {
    const auto indent = line.find_first_not_of(' ');
    if (indent == std::string::npos || indent % 2 != 0) {
        return std::nullopt;
    }
    const auto parts = fields(line.substr(indent));
    if (parts.size() != 5 && parts.size() != 6) {
        return std::nullopt;
    }
    AccessibleObject object{static_cast<int>(indent / 2),
                            parts[0],
                            unescaped(parts[1]),
                            unescaped(parts[2]),
                            split(parts[3], ','),
                            split(parts[4], ','),
                            std::nullopt};
    if (parts.size() == 6) {
        object.text = unescaped(parts[5]);
    }
    return object;
}

std::vector<AccessibleObject> objectsNamed(const std::vector<AccessibleObject>& tree,
                                           const std::string& role, const std::string& name) {
    std::vector<AccessibleObject> found;
    std::copy_if(
        tree.begin(), tree.end(), std::back_inserter(found),
        [&](const AccessibleObject& object) { return object.role == role && object.name == name; });
    return found;
}

ScreenReader::ScreenReader(const DesktopWorld& world, std::string application, double lookSeconds)
    : world_(world), application_(std::move(application)), lookSeconds_(lookSeconds) {}

std::vector<AccessibleObject> ScreenReader::tree() const {
    const Answer answer = run({"tree", application_});
    std::vector<AccessibleObject> objects;
    if (answer.exitCode != 0) {
        return objects;
    }
    for (const auto& line : split(answer.output, '\n')) {
        if (auto object = parseTreeLine(line)) {
            objects.push_back(std::move(*object));
        }
    }
    return objects;
}

std::string ScreenReader::treeText() const {
    const Answer answer = run({"tree", application_});
    return answer.exitCode == 0 ? answer.output : answer.error;
}

testing::AssertionResult ScreenReader::waitFor(const std::string& role, const std::string& name,
                                               double limitSeconds) const {
    std::vector<AccessibleObject> objects;
    const bool shown = eventually(
        [&] {
            objects = objectsNamed(tree(), role, name);
            return std::any_of(objects.begin(), objects.end(),
                               [](const AccessibleObject& object) { return object.is("showing"); });
        },
        limitSeconds);
    if (shown) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "no showing " << role << " named \"" << name << "\" in this tree:\n"
           << treeText();
}

testing::AssertionResult ScreenReader::act(const std::string& role, const std::string& name,
                                           const std::string& action) const {
    return done(run({"do", application_, role, name, action}));
}

testing::AssertionResult ScreenReader::type(const std::string& role, const std::string& name,
                                            const std::string& text, bool commit) const {
    std::vector<std::string> arguments = {"type", application_, role, name, text};
    if (commit) {
        arguments.push_back("--return");
    }
    return done(run(arguments));
}

ScreenReader::Answer ScreenReader::run(const std::vector<std::string>& arguments) const {
    // Standard error goes to a file: Python and GLib may warn there besides the script's
    // own line, and the tree on standard output must stay clean.
    const auto errors = world_.folder() / "screen-reader-errors";
    std::string line = python + " " + shellQuoted(VELLOWAY_SCREEN_READER) + " --wait " +
                       std::to_string(lookSeconds_);
    for (const auto& argument : arguments) {
        line += " " + shellQuoted(argument);
    }
    const auto result = world_.run(line + " 2>" + shellQuoted(errors.string()));
    return {result.exitCode, result.output, lastLine(readWhole(errors))};
}

testing::AssertionResult ScreenReader::done(const Answer& answer) {
    if (answer.exitCode == 0) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "screen_reader.py ended with " << answer.exitCode << ": " << answer.error;
}

} // namespace velloway::test
