// The binding editor: the label of every binding under every controller
// family, capture into the clicked slot finished through the platform's event
// handling, Clear, the keys that cancel a capture, and the narrow and wide
// layouts, all drawn by Dear ImGui and clicked with its mouse.
#include <gtest/gtest.h>

#include <SDL.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "binding_editor.h"
#include "game_controllers.h"
#include "input_bindings.h"
#include "platform.h"
#include "platform/imgui_frames.h"
#include "runtime_actions.h"
#include "support/dummy_platform.h"
#include "support/prefs_home.h"
#include "support/sdl_input_events.h"
#include "support/test_context.h"
#include "tinplate/bus.h"

namespace {

// Puts the global label profile back when a test's scope ends, also when a failed ASSERT returns
// early, so a profile set by one test does not leak into the next.
struct ProfileGuard {
    // Copied at construction, so the guard has to be declared before the test writes the profile.
    GBControllerLabelProfile saved = g_controller_label_profile;
    ~ProfileGuard() { g_controller_label_profile = saved; }
};

// The row index in the button table is the button code and the position in the axis tables is the
// axis number, so reordering entries changes what is tested. The last two button rows, 15 and 16,
// lie past the named buttons and expect the fallback label.
TEST(BindingLabels, EveryButtonAndAxisUnderEveryProfile) {
    ProfileGuard guard;
    // Columns: generic, Xbox, PlayStation, Nintendo.
    const char* const buttons[][4] = {
        {"South / Bottom", "A (Bottom)", "Cross (Bottom)", "B (Bottom)"},
        {"East / Right", "B (Right)", "Circle (Right)", "A (Right)"},
        {"West Face", "West Face", "West Face", "West Face"},
        {"North Face", "North Face", "North Face", "North Face"},
        {"Back / Select", "View / Back", "Create / Share", "-"},
        {"Guide / Home", "Xbox / Guide", "PS", "Home"},
        {"Start", "Menu / Start", "Options", "+"},
        {"Left Stick Click", "Left Stick Click", "Left Stick Click", "Left Stick Click"},
        {"Right Stick Click", "Right Stick Click", "Right Stick Click", "Right Stick Click"},
        {"Left Shoulder", "LB", "L1", "L"},
        {"Right Shoulder", "RB", "R1", "R"},
        {"D-Pad Up", "D-Pad Up", "D-Pad Up", "D-Pad Up"},
        {"D-Pad Down", "D-Pad Down", "D-Pad Down", "D-Pad Down"},
        {"D-Pad Left", "D-Pad Left", "D-Pad Left", "D-Pad Left"},
        {"D-Pad Right", "D-Pad Right", "D-Pad Right", "D-Pad Right"},
        {"Controller Button", "Controller Button", "Controller Button", "Controller Button"},
        {"Controller Button", "Controller Button", "Controller Button", "Controller Button"},
    };
    // Entries 4 and 5 read the same in both tables, because a trigger's label does not tell its
    // direction. Entry 6 is past the named axes and gets the generic label with its sign.
    const char* const positive[] = {"Left Stick Right", "Left Stick Down", "Right Stick Right", "Right Stick Down",
                                    "Left Trigger",     "Right Trigger",   "Axis +"};
    const char* const negative[] = {"Left Stick Left", "Left Stick Up", "Right Stick Left", "Right Stick Up",
                                    "Left Trigger",    "Right Trigger", "Axis -"};
    // Profiles outside 1..3 take the generic column.
    const int32_t profiles[] = {0, 1, 2, 3, 4, -1};
    for (int32_t profile : profiles) {
        g_controller_label_profile = static_cast<GBControllerLabelProfile>(profile);
        // For button 0, profile 2 picks column 2, "Cross (Bottom)", while profiles 4 and -1 pick
        // column 0, "South / Bottom".
        const int column = profile >= 1 && profile <= 3 ? profile : 0;
        for (uint16_t button = 0; button < std::size(buttons); ++button) {
            SCOPED_TRACE(testing::Message() << "profile " << profile << " button " << button);
            EXPECT_EQ(binding_display_label({GB_BINDING_BUTTON, button}), buttons[button][column]);
        }
        EXPECT_EQ(binding_display_label({GB_BINDING_BUTTON, 0xFFFF}), "Controller Button");
        // Axis labels are expected to be the same under each profile, so no column is chosen here.
        for (uint16_t axis = 0; axis < std::size(positive); ++axis) {
            SCOPED_TRACE(testing::Message() << "profile " << profile << " axis " << axis);
            EXPECT_EQ(binding_display_label({GB_BINDING_AXIS_POSITIVE, axis}), positive[axis]);
            EXPECT_EQ(binding_display_label({GB_BINDING_AXIS_NEGATIVE, axis}), negative[axis]);
        }
        // Code 4 has a label as a key, as a button and as an axis, so "Unbound" can only come from
        // the unknown kind.
        for (uint32_t kind : {0u, 5u, 0xFFFFFFFFu}) EXPECT_EQ(binding_display_label({kind, 4}), "Unbound");
    }
}

TEST(BindingLabels, KeysTakeSdlNamesAndNumberTheNameless) {
    const struct {
        uint16_t code;
        const char* label;
    } cases[] = {
        {4, "A"}, {41, "Escape"}, {79, "Right"}, {229, "Right Shift"},
        {0, "Scancode 0"},          // SDL has no name for it
        {400, "Scancode 400"},      // inside SDL's range, unnamed
        {600, "Scancode 600"},      // beyond SDL's range
        {0xFFFF, "Scancode 65535"}, // negative as SDL sees it
    };
    for (const auto& c : cases) EXPECT_EQ(binding_display_label({GB_BINDING_KEY, c.code}), c.label) << c.code;
}

// Key codes are SDL scancodes and are stored as plain numbers: Q is written to the preferences as
// "key:20".
constexpr uint16_t kQ = 20, kF2 = 59, kEscape = 41, kAcBack = 270;
constexpr uint8_t kButtonGuide = 5, kButtonLeftShoulder = 9;
// Must stay at 720 or more, since wide_slot and wide_clear compute positions for the layout with
// both slots on the name's line.
constexpr float kWide = 900.0f;

// Gives an empty string when the file does not exist, so a search in it fails the expectation
// instead of stopping the test. Binary mode keeps the line ends as stored, which matters because
// callers search for entries ending in "\n".
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The platform runs on SDL's dummy drivers with a registered context, as the
// frame loop has it; the editor draws the menu's four tables into a context of the test's own.
class BindingEditor : public ::testing::Test {
protected:
    // The dummy drivers are selected before the platform starts, and the context is registered
    // only once the platform is up. If init fails, the ASSERT leaves SetUp and the test body is
    // skipped, but TearDown still runs.
    void SetUp() override {
        select_dummy_windowed_platform();
        ASSERT_TRUE(gb_platform_init(1));
        ctx_ = make_context();
        gb_platform_register_context(ctx_.get());
        g_show_menu = 0;
        frames_.frame(kWide, draw_tables);  // the sizes the positions below are taken from
    }
    // The platform shuts down first, while the context registered with it by raw pointer is still
    // alive; only then is the context freed.
    void TearDown() override {
        gb_platform_shutdown();
        ctx_.reset();
    }

    // The order of the tables, the first action and the number of rows are built into wide_slot,
    // so a change here needs the same change there. The last argument is an exclusive end.
    static void draw_tables() {
        render_binding_editor("Keyboard Gameplay", GB_BINDING_CAPTURE_KEYBOARD, g_keyboard_bindings, GB_INPUT_RIGHT,
                              GB_INPUT_FAST_FORWARD);
        render_binding_editor("Controller Gameplay", GB_BINDING_CAPTURE_CONTROLLER, g_controller_bindings,
                              GB_INPUT_RIGHT, GB_INPUT_FAST_FORWARD);
    }
    // Screen position inside slot `slot` of gameplay row `row` of table `table` (0 keyboard, 1 controller), wide layout.
    ImVec2 wide_slot(int table, int row, int slot) const {
        // A row is as high as a button frame and a title as high as a text line, each plus the
        // item spacing. Each table takes one title and eight rows, so row 2 of table 1 starts two
        // titles and ten rows below the origin; 4 pixels more land inside the button. Callers pass
        // the action's value as the row, which works because the table starts at GB_INPUT_RIGHT,
        // row 0.
        const float row_step = frames_.frame_height() + frames_.item_spacing().y;
        const float title_step = frames_.line_height() + frames_.item_spacing().y;
        const float y = frames_.origin().y + title_step + table * (title_step + 8 * row_step) + row * row_step + 4.0f;
        // The name column takes 26 % of the width and the two slots halve the rest: at 900 that is
        // 234, then 333 for each slot. Slot 0 is hit at 238 and slot 1 at 571 from the origin.
        const float col = 0.26f * kWide;
        const float slot_x = frames_.origin().x + col + 4.0f;
        return {slot == 0 ? slot_x : slot_x + (kWide - col) / 2.0f, y};
    }
    // Inside the "Clear" button that follows that slot.
    ImVec2 wide_clear(int table, int row, int slot) const {
        ImVec2 at = wide_slot(table, row, slot);
        const float col = 0.26f * kWide;
        // "Clear" ends at the right edge of its slot's half, so the point is measured back from
        // there: 234 + 333 - 24 = 543 for slot 0 and 876 for slot 1.
        at.x = frames_.origin().x + col + (kWide - col) / 2.0f * static_cast<float>(slot + 1) - 24.0f;
        return at;
    }
    void click(ImVec2 at) {
        // Uses the same width and tables as the frame drawn in SetUp; with others the computed
        // positions would miss their buttons.
        frames_.click(at.x, at.y, kWide, draw_tables);
    }
    // Draws a new frame before reading the log, so the text shows bindings changed since the last
    // one. Afterwards frames_.log() can be read again for the same frame.
    std::string drawn() {
        frames_.frame(kWide, draw_tables);
        return frames_.log();
    }
    // Pushed events only wait in SDL's queue until this call, so a capture ends here and not at
    // the push. A failed ASSERT leaves just this helper, and the calling test goes on.
    void poll() { ASSERT_TRUE(gb_platform_poll_events()); }

    // Declared first, so the scratch preferences are in place before SetUp starts the platform and
    // outlive the other members.
    ScratchPrefsHome prefs_home_;
    ContextPtr ctx_;
    ImGuiFrames frames_;
};

TEST_F(BindingEditor, ACaptureFillsTheClickedSlotFromTheNextInputOfItsDevice) {
    ProfileGuard guard;
    g_controller_label_profile = GB_CONTROLLER_LABELS_PLAYSTATION;
    const GBInputBinding controller_up_1 = g_controller_bindings[GB_INPUT_UP][1];
    click(wide_slot(0, GB_INPUT_UP, 1));
    ASSERT_TRUE(g_binding_capture_active);
    EXPECT_EQ(g_binding_capture_device, GB_BINDING_CAPTURE_KEYBOARD);
    EXPECT_EQ(g_binding_capture_action, GB_INPUT_UP);
    EXPECT_EQ(g_binding_capture_slot, 1u);

    // Exactly that slot says so; the controller table's same slot keeps its label.
    const std::string waiting = drawn();
    EXPECT_EQ(count(waiting, "Press Input..."), 1) << waiting;
    EXPECT_NE(waiting.find("Up [ " + binding_display_label(g_keyboard_bindings[GB_INPUT_UP][0]) + " ] [ Clear ] [ Press Input... ]"),
              std::string::npos)
        << waiting;
    EXPECT_NE(waiting.find(binding_display_label(controller_up_1)), std::string::npos);

    // A release, a repeat, the other device and a half-way axis leave it waiting.
    push_key_event(kQ, false);
    push_key_event(kQ, true, true);
    push_button(kButtonLeftShoulder, true);
    // One short of the 16000 that the controller cases below use as the smallest accepted
    // deflection.
    push_axis(1, 15999);
    poll();
    ASSERT_TRUE(g_binding_capture_active);
    // A capture that is still waiting writes nothing, so the scratch home has no preferences file
    // yet.
    EXPECT_FALSE(std::filesystem::exists(prefs_home_.file()));

    push_key_event(kQ, true);
    poll();
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_EQ(g_binding_capture_device, GB_BINDING_CAPTURE_NONE);
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_UP][1].kind, GB_BINDING_KEY);
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_UP][1].code, kQ);
    // The entry reads device, action, slot, then kind and code. The line end in the search keeps
    // "key:20" from matching a longer number such as "key:200".
    EXPECT_NE(read_file(prefs_home_.file()).find("keyboard.up.1=key:20\n"), std::string::npos);
    EXPECT_EQ(count(drawn(), "Press Input..."), 0);
    EXPECT_NE(frames_.log().find("[ Clear ] [ Q ] [ Clear ]"), std::string::npos) << frames_.log();
    // The capture did not reach the game; the next press does.
    EXPECT_EQ(g_joypad_dpad & 0x04, 0x04);
    // Q is still down from the press that ended the capture, so it is released first to make the
    // next one a new press. The pad bits are active low: 0x04 set means Up is not pressed, and it
    // drops to 0 once Q works.
    push_key_event(kQ, false);
    push_key_event(kQ, true);
    poll();
    EXPECT_EQ(g_joypad_dpad & 0x04, 0);

    // Controller slots take a button or an axis past its threshold, either way.
    const struct {
        // For a button, number is the button code and value is unused; for an axis, number is the
        // axis and the sign of value decides between the positive and negative kind.
        int row, slot;
        SDL_EventType type;
        uint8_t number;
        int16_t value;
        GBInputBinding expected;
        const char* stored;
        const char* label;
    } inputs[] = {
        {GB_INPUT_A, 0, SDL_CONTROLLERBUTTONDOWN, kButtonLeftShoulder, 0, {GB_BINDING_BUTTON, 9}, "controller.a.0=button:9", "L1"},
        {GB_INPUT_B, 1, SDL_CONTROLLERAXISMOTION, 4, 16000, {GB_BINDING_AXIS_POSITIVE, 4}, "controller.b.1=axis:4:+", "Left Trigger"},
        {GB_INPUT_LEFT, 1, SDL_CONTROLLERAXISMOTION, 2, -16000, {GB_BINDING_AXIS_NEGATIVE, 2}, "controller.left.1=axis:2:-", "Right Stick Left"},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.stored);
        click(wide_slot(1, input.row, input.slot));
        ASSERT_TRUE(g_binding_capture_active);
        EXPECT_EQ(g_binding_capture_device, GB_BINDING_CAPTURE_CONTROLLER);
        push_key_event(kQ, true);  // the keyboard is not listened to
        if (input.type == SDL_CONTROLLERBUTTONDOWN) {
            // Button 9 is still down from the keyboard part of the test, so a release goes first
            // and the press that follows is a new one.
            push_button(input.number, false);
            push_button(input.number, true);
        } else {
            push_axis(input.number, input.value);
        }
        poll();
        EXPECT_FALSE(g_binding_capture_active);
        EXPECT_EQ(g_controller_bindings[input.row][input.slot].kind, input.expected.kind);
        EXPECT_EQ(g_controller_bindings[input.row][input.slot].code, input.expected.code);
        EXPECT_NE(read_file(prefs_home_.file()).find(std::string(input.stored) + "\n"), std::string::npos);
        // The labels follow the PlayStation profile set at the top of the test, hence "L1" for
        // button 9.
        EXPECT_NE(drawn().find(std::string("[ ") + input.label + " ]"), std::string::npos);
        EXPECT_EQ(g_keyboard_bindings[GB_INPUT_UP][1].code, kQ);
    }
}

// There is one set of capture variables for both tables, so the second click replaces the first,
// even across devices, and a single slot shows the prompt.
TEST_F(BindingEditor, PressingAnotherSlotMovesTheWaitingCapture) {
    click(wide_slot(0, GB_INPUT_A, 0));
    click(wide_slot(1, GB_INPUT_START, 1));
    EXPECT_EQ(g_binding_capture_device, GB_BINDING_CAPTURE_CONTROLLER);
    EXPECT_EQ(g_binding_capture_action, GB_INPUT_START);
    EXPECT_EQ(g_binding_capture_slot, 1u);
    EXPECT_EQ(count(drawn(), "Press Input..."), 1);
}

TEST_F(BindingEditor, CancellingKeysEndTheCaptureAndStoreNothing) {
    const struct {
        GBBindingCaptureDevice device;
        bool key;
        uint16_t code;
    } cancels[] = {
        {GB_BINDING_CAPTURE_KEYBOARD, true, kEscape},
        {GB_BINDING_CAPTURE_KEYBOARD, true, kAcBack},
        {GB_BINDING_CAPTURE_CONTROLLER, false, kButtonGuide},
    };
    for (const auto& cancel : cancels) {
        SCOPED_TRACE(cancel.code);
        const int table = cancel.device == GB_BINDING_CAPTURE_KEYBOARD ? 0 : 1;
        // Points at the rows of either table, so the same action and slot indexing serves both
        // devices.
        GBInputBinding(*bindings)[GB_INPUT_SLOT_COUNT] = table == 0 ? g_keyboard_bindings : g_controller_bindings;
        // A copy, because the capture would write into the table entry itself and a reference
        // would then compare equal to anything stored.
        const GBInputBinding before = bindings[GB_INPUT_SELECT][0];
        click(wide_slot(table, GB_INPUT_SELECT, 0));
        ASSERT_TRUE(g_binding_capture_active);
        if (cancel.key) push_key_event(cancel.code, true);
        else push_button(static_cast<uint8_t>(cancel.code), true);
        poll();
        EXPECT_FALSE(g_binding_capture_active);
        EXPECT_EQ(g_binding_capture_device, GB_BINDING_CAPTURE_NONE);
        EXPECT_EQ(g_binding_capture_slot, 0u);
        EXPECT_EQ(bindings[GB_INPUT_SELECT][0].kind, before.kind);
        EXPECT_EQ(bindings[GB_INPUT_SELECT][0].code, before.code);
        // The press has to be used up by the cancel and must not also act as a menu key.
        EXPECT_EQ(g_show_menu, 0) << "the cancelling press opened the menu";
        EXPECT_FALSE(std::filesystem::exists(prefs_home_.file()));
    }
}

TEST_F(BindingEditor, AFunctionKeyOfThePanelIsStoredButNeverPressesTheAction) {
    click(wide_slot(0, GB_INPUT_DOWN, 1));
    push_key_event(kF2, true);
    poll();
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_DOWN][1].kind, GB_BINDING_KEY);
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_DOWN][1].code, kF2);
    // The press taken by the capture does not count as input, so the key is released and pressed
    // again to show that even a new press leaves Down alone. Bit 0x08 still set means not pressed.
    push_key_event(kF2, false);
    push_key_event(kF2, true);
    poll();
    EXPECT_FALSE(input_action_held(GB_INPUT_DOWN));
    EXPECT_EQ(g_joypad_dpad & 0x08, 0x08);
}

TEST_F(BindingEditor, ClearUnbindsTheSlotAndRewritesThePreferences) {
    // The slot must be bound to begin with, or finding it unbound after the click would prove
    // nothing.
    ASSERT_EQ(g_keyboard_bindings[GB_INPUT_START][0].kind, GB_BINDING_KEY);
    const GBInputBinding kept = g_controller_bindings[GB_INPUT_START][0];
    click(wide_clear(0, GB_INPUT_START, 0));
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_START][0].kind, GB_BINDING_NONE);
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_START][0].code, 0);
    EXPECT_EQ(g_controller_bindings[GB_INPUT_START][0].kind, kept.kind);
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_NE(drawn().find("Start [ Unbound ] [ Clear ]"), std::string::npos) << frames_.log();
    const std::string stored = read_file(prefs_home_.file());
    EXPECT_NE(stored.find("keyboard.start.0=none\n"), std::string::npos) << stored;
    // Only one slot changed, yet entries of other actions and of the controller must be there too,
    // because the file is written as a whole.
    EXPECT_NE(stored.find("keyboard.select.1=key:229\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("controller.start.0=button:"), std::string::npos) << stored;
}

TEST_F(BindingEditor, SlotsStackBelow720AndShareTheNameLineFrom720) {
    float right_edge = 0.0f;
    // The range from GB_INPUT_RIGHT up to, but not including, GB_INPUT_LEFT holds one row, which
    // keeps the expected text short.
    auto one_table = [&right_edge] {
        render_binding_editor("Keys", GB_BINDING_CAPTURE_KEYBOARD, g_keyboard_bindings, GB_INPUT_RIGHT,
                              GB_INPUT_LEFT);
        // Dear ImGui reports the rectangle of the last item submitted, so this has to follow the
        // editor call directly.
        right_edge = ImGui::GetItemRectMax().x;  // slot 1's "Clear", the rightmost in every layout
    };
    const std::string right0 = binding_display_label(g_keyboard_bindings[GB_INPUT_RIGHT][0]);
    const std::string right1 = binding_display_label(g_keyboard_bindings[GB_INPUT_RIGHT][1]);
    // 150: about the smallest menu's width, where a 120 px slot and "Clear"
    // side by side would run past the edge: "Clear" goes below its slot.
    for (float width : {150.0f, 719.0f, 720.0f}) {
        SCOPED_TRACE(width);
        frames_.frame(width, one_table);
        ASSERT_EQ(frames_.available(), width);
        EXPECT_LE(right_edge, frames_.origin().x + width) << "a row runs past the region";
        const bool wide = width >= 720.0f;
        const char* beside = width < 200.0f ? "\n" : " ";
        const std::string slots[] = {"[ " + right0 + " ]" + beside + "[ Clear ]",
                                     "[ " + right1 + " ]" + beside + "[ Clear ]"};
        // At 720 the name, both slots and both "Clear" buttons form one line. At 719 each slot has
        // its own line with "Clear" beside it, and at 150 each button stands on a line of its own.
        const std::string expected = wide ? "Keys\nRight " + slots[0] + " " + slots[1]
                                          : "Keys\nRight\n" + slots[0] + "\n" + slots[1];
        // Trailing line breaks are cut before comparing. For an empty log the search gives npos,
        // and adding 1 wraps to 0, so the result is an empty string.
        EXPECT_EQ(frames_.log().substr(0, frames_.log().find_last_not_of("\r\n") + 1), expected);

        // Where slot 0 starts: 26 % in on the name's line, or at the region's start on the line below.
        const ImVec2 origin = frames_.origin();
        const float name_y = origin.y + frames_.line_height() + frames_.item_spacing().y + 4.0f;
        const float col_x = origin.x + 0.26f * width;
        const float below_y = name_y + frames_.line_height() + frames_.item_spacing().y;
        struct Probe {
            float x, y;
            bool starts_slot0;
        };
        // In the wide layout the first two points lie 3 pixels to each side of the slot's left
        // edge, which pins it closely; at 720 the edge is 187.2 from the origin. In the stacked
        // layout both fall on the name's line and start nothing, and the third hits the slot.
        const Probe probes[] = {
            {col_x + 3.0f, name_y, wide},
            {col_x - 3.0f, name_y, false},
            {origin.x + 3.0f, below_y, !wide},
        };
        for (const Probe& p : probes) {
            // A capture left over from an earlier point would make this one look like a hit.
            cancel_binding_capture();
            frames_.click(p.x, p.y, width, one_table);
            EXPECT_EQ(g_binding_capture_active != 0, p.starts_slot0) << p.x << "," << p.y;
            if (p.starts_slot0) {
                EXPECT_EQ(g_binding_capture_slot, 0u);
            }
        }
        // In the stacked layout the last point leaves a capture waiting, and the next width would
        // then draw "Press Input..." where the slot's label is expected.
        cancel_binding_capture();
    }
}

// Start and end are the same action, and since the end is exclusive no row is left to draw.
TEST_F(BindingEditor, AnEmptyRangeDrawsOnlyItsTitle) {
    frames_.frame(kWide, [] {
        render_binding_editor("Nothing", GB_BINDING_CAPTURE_KEYBOARD, g_keyboard_bindings, GB_INPUT_START,
                              GB_INPUT_START);
    });
    EXPECT_EQ(frames_.log().substr(0, frames_.log().find_last_not_of("\r\n") + 1), "Nothing");
}

}  // namespace
