#pragma once

#include "desktop/helpers/DesktopWorld.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace velloway::test {

// One object of an application's accessible tree, as a screen reader sees it.
struct AccessibleObject {
    int depth = 0;    // 0 for the application itself
    std::string role; // AT-SPI's role name: "frame", "menu bar", "menu item", "push button"...
    std::string name;
    std::string description;
    std::vector<std::string> states;  // "showing", "focused", "checked", "enabled"...
    std::vector<std::string> actions; // "Press", "Toggle", "SetFocus", "ShowMenu"...
    std::optional<std::string> text;  // the text or current value, for objects that have one

    bool is(const std::string& state) const;
    bool can(const std::string& action) const;
};

// Reads and drives one application of the world over AT-SPI, as a screen reader does,
// through tests/desktop/tools/screen_reader.py. Needs world.startAccessibility() before the
// application starts. A failure says what the script said, for example that nothing showing
// had that role and name.
class ScreenReader {
public:
    // `application` is the accessible name of the application, compared without case; for a
    // Qt program, its application name. Each command looks for it and for its object for
    // `lookSeconds`.
    ScreenReader(const DesktopWorld& world, std::string application, double lookSeconds = 5);

    // The whole tree, depth first; empty when the application isn't on the bus.
    std::vector<AccessibleObject> tree() const;
    // The tree as the script printed it, one object a line, or why it couldn't.
    std::string treeText() const;
    // Waits until an object with `role` and `name` is showing.
    testing::AssertionResult waitFor(const std::string& role, const std::string& name,
                                     double limitSeconds = 20) const;

    // Performs `action` (one of the object's actions, or "focus" for grabbing the focus) on
    // the first showing object with `role` and `name`.
    testing::AssertionResult act(const std::string& role, const std::string& name,
                                 const std::string& action) const;
    testing::AssertionResult press(const std::string& role, const std::string& name) const {
        return act(role, name, "Press");
    }
    // Focuses the object and replaces its text; with `commit`, presses Return in it after.
    testing::AssertionResult type(const std::string& role, const std::string& name,
                                  const std::string& text, bool commit = false) const;

private:
    struct Answer {
        int exitCode = -1;
        std::string output;
        std::string error; // the last line written to standard error
    };
    Answer run(const std::vector<std::string>& arguments) const;
    static testing::AssertionResult done(const Answer& answer);

    const DesktopWorld& world_;
    std::string application_;
    double lookSeconds_;
};

// The objects of `tree` with `role` and `name`.
std::vector<AccessibleObject> objectsNamed(const std::vector<AccessibleObject>& tree,
                                           const std::string& role, const std::string& name);

// One tree line of screen_reader.py; nothing when it isn't one.
std::optional<AccessibleObject> parseTreeLine(const std::string& line);

} // namespace velloway::test
