// Keyboard and controller input through the platform's event queue (SDL's
// dummy video driver, a real window object): default bindings, the joypad
// bytes the bus reads, the joypad interrupt on new presses, the fixed keys and
// the shortcut actions with their press-edge detection.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio_output.h"
#include "input_bindings.h"
#include "platform.h"
#include "persistence_files.h"
#include "platform_testing.h"
#include "runtime_actions.h"
#include "support/sdl_input_events.h"
#include "platform/fake_audio_device.h"
#include "support/dummy_platform.h"
#include "support/prefs_home.h"
#include "support/test_context.h"
#include "tinplate/bus.h"
#include "tinplate/platform_callbacks.h"

namespace {

// Keys are given as SDL scancodes, which name a position on the keyboard and not the character it
// types.
constexpr uint16_t kRight = 79, kLeft = 80, kUp = 82, kDown = 81, kD = 7, kA = 4, kW = 26, kS = 22;
constexpr uint16_t kZ = 29, kJ = 13, kX = 27, kK = 14, kBackspace = 42, kRightShift = 229, kReturn = 40;
constexpr uint16_t kKeypadEnter = 88, kEscape = 41, kTab = 43, kGrave = 53, kF1 = 58, kF5 = 62, kF6 = 63,
                   kF7 = 64, kF8 = 65, kF10 = 67, kM = 16, kSpace = 44, kF2 = 59, kF3 = 60;

constexpr uint8_t kSelectDpad = 0x20;     // P1 bit 4 clear
constexpr uint8_t kSelectButtons = 0x10;  // P1 bit 5 clear
// With both select bits set, neither group is selected, so a press still changes the joypad bytes
// but must not request the interrupt.
constexpr uint8_t kSelectNone = 0x30;

// One key event to queue. `repeat` marks the further key-down events of a key that stays held, and
// `mod` carries the modifiers, which the Alt+Enter cases need.
struct Key {
    uint16_t scancode;
    bool down;
    bool repeat = false;
    uint16_t mod = KMOD_NONE;
};
Key press(uint16_t s) { return {s, true}; }
Key repeat(uint16_t s) { return {s, true, true}; }
Key release(uint16_t s) { return {s, false}; }

// Only queues the event; it takes effect at the next gb_platform_poll_events.
void push_key(const Key& key) { push_key_event(key.scancode, key.down, key.repeat, key.mod); }

// Every test starts a platform with a window on SDL's dummy driver and a
// registered context, the way the frame loop runs.
class PlatformInput : public ::testing::Test {
protected:
    // The dummy driver has to be chosen before gb_platform_init starts SDL. The scratch
    // preferences folder is a member, so it already exists when this runs. The globals at the end
    // outlive a single test and are put back to known values here.
    void SetUp() override {
        select_dummy_windowed_platform();
        ASSERT_TRUE(gb_platform_init(1));
        ctx_ = make_context();
        gb_platform_register_context(ctx_.get());
        g_show_menu = 0;
        g_speed_percent = 100;
        g_savestate_slot = 0;
        g_audio_muted = 0;
    }
    // The platform is shut down while the context still exists, because it was given a plain
    // pointer to it in SetUp.
    void TearDown() override {
        gb_platform_shutdown();
        ctx_.reset();
    }

    // Queues the whole list and handles it in a single poll, so a press and release in one call
    // are seen by the same poll. An ASSERT that fails here leaves this helper alone; the calling
    // test goes on.
    void keys(const std::vector<Key>& list) {
        for (const Key& k : list) push_key(k);
        ASSERT_TRUE(gb_platform_poll_events());
    }
    // Makes an interrupt request visible: selects the groups through P1, clears the joypad bit
    // (0x10) of the interrupt flags and halts the CPU. It belongs after the keys that are merely
    // meant to be held, since their own presses may already have set the bit.
    void arm_interrupt_check(uint8_t p1) {
        ctx_->io[0x00] = p1;
        ctx_->io[0x0F] &= static_cast<uint8_t>(~0x10);
        ctx_->halted = 1;
    }
    bool joypad_interrupt_requested() const { return (ctx_->io[0x0F] & 0x10) != 0; }

    // The slot, mute and binding changes rewrite a preferences file of this test's own.
    ScratchPrefsHome prefs_home_;
    ContextPtr ctx_;
};

// The bytes are active low: 0xFF is idle and each bound key clears one bit. Two keys share an
// action in most rows, such as Right and D for 0xFE. Space is unbound by default, which is why
// later tests use it as a free second slot.
TEST_F(PlatformInput, EachDefaultKeyPressesItsJoypadBitAndReleasesIt) {
    struct Case {
        uint16_t scancode;
        uint8_t dpad, buttons;
    };
    const Case cases[] = {
        {kRight, 0xFE, 0xFF}, {kD, 0xFE, 0xFF},         {kLeft, 0xFD, 0xFF},  {kA, 0xFD, 0xFF},
        {kUp, 0xFB, 0xFF},    {kW, 0xFB, 0xFF},         {kDown, 0xF7, 0xFF},  {kS, 0xF7, 0xFF},
        {kZ, 0xFF, 0xFE},     {kJ, 0xFF, 0xFE},         {kX, 0xFF, 0xFD},     {kK, 0xFF, 0xFD},
        {kBackspace, 0xFF, 0xFB}, {kRightShift, 0xFF, 0xFB}, {kReturn, 0xFF, 0xF7},
        {kSpace, 0xFF, 0xFF},  // unbound
    };
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    for (const Case& c : cases) {
        keys({press(c.scancode)});
        EXPECT_EQ(g_joypad_dpad, c.dpad) << c.scancode;
        EXPECT_EQ(g_joypad_buttons, c.buttons) << c.scancode;
        // The release comes before the next case, otherwise its bytes would still carry this key's
        // bit.
        keys({release(c.scancode)});
        EXPECT_EQ(g_joypad_dpad, 0xFF) << c.scancode;
        EXPECT_EQ(g_joypad_buttons, 0xFF) << c.scancode;
    }
}

// `held` is applied first, then the interrupt flag is cleared and the CPU
// halted; `act` follows with P1 as given.
TEST_F(PlatformInput, NewPressesInASelectedGroupRequestTheInterruptAndWakeTheCpu) {
    // `dpad` and `buttons` are the bytes expected after `act`, so they include what `held` still
    // holds down.
    struct Case {
        const char* name;
        std::vector<Key> held;
        uint8_t p1;
        std::vector<Key> act;
        uint8_t dpad, buttons;
        bool interrupt;
    };
    // The interrupt needs a joypad bit that goes from released to pressed in a selected group. D
    // pressed while Right is held leaves the byte at 0xFE, so nothing is requested; Left pressed
    // while Right is held takes it from 0xFE to 0xFC and does request it. Opposite directions are
    // passed on together, not filtered.
    const Case cases[] = {
        {"press right, d-pad selected", {}, kSelectDpad, {press(kRight)}, 0xFE, 0xFF, true},
        {"press start, buttons selected", {}, kSelectButtons, {press(kReturn)}, 0xFF, 0xF7, true},
        {"press start, d-pad selected", {}, kSelectDpad, {press(kReturn)}, 0xFF, 0xF7, false},
        {"press right, buttons selected", {}, kSelectButtons, {press(kRight)}, 0xFE, 0xFF, false},
        {"press a, nothing selected", {}, kSelectNone, {press(kZ)}, 0xFF, 0xFE, false},
        {"press a, both selected", {}, 0x00, {press(kZ)}, 0xFF, 0xFE, true},
        {"repeat of a held key", {press(kRight)}, kSelectDpad, {repeat(kRight)}, 0xFE, 0xFF, false},
        {"release", {press(kRight)}, kSelectDpad, {release(kRight)}, 0xFF, 0xFF, false},
        {"second slot of a held action", {press(kRight)}, kSelectDpad, {press(kD)}, 0xFE, 0xFF, false},
        {"first slot released, second still held", {press(kRight), press(kD)}, kSelectDpad, {release(kRight)},
         0xFE, 0xFF, false},
        {"opposite direction while one is held", {press(kRight)}, kSelectDpad, {press(kLeft)}, 0xFC, 0xFF, true},
        {"both opposite directions at once", {}, kSelectDpad, {press(kUp), press(kDown)}, 0xF3, 0xFF, true},
        {"enter with alt is full screen, not start", {}, kSelectButtons, {{kReturn, true, false, KMOD_LALT}},
         0xFF, 0xFF, false},
        {"keypad enter with alt", {}, kSelectButtons, {{kKeypadEnter, true, false, KMOD_RALT}}, 0xFF, 0xFF, false},
        {"release of enter after alt+enter", {{kReturn, true, false, KMOD_LALT}}, kSelectButtons,
         {release(kReturn)}, 0xFF, 0xFF, false},
        {"escape is never a game key", {}, kSelectButtons, {press(kEscape)}, 0xFF, 0xFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys(c.held);
        arm_interrupt_check(c.p1);
        keys(c.act);
        EXPECT_EQ(g_joypad_dpad, c.dpad);
        EXPECT_EQ(g_joypad_buttons, c.buttons);
        EXPECT_EQ(joypad_interrupt_requested(), c.interrupt);
        // The CPU wakes exactly when the interrupt is requested; an unselected press must leave it
        // halted.
        EXPECT_EQ(ctx_->halted, c.interrupt ? 0 : 1);
        // Start the next case with nothing held and the menu and screen as they were.
        set_default_input_bindings();
        // The joypad bytes are derived from the held slots, so they have to be recomputed after
        // the reset above.
        update_effective_joypad_state();
        // The Escape case opens the menu, and leaving it open would carry over into the next case.
        if (g_show_menu) g_show_menu = 0;
    }
}

// A press counts as new by the combined state of script and keys. The script already holds A down,
// so the Z key changes no bit and requests nothing.
TEST_F(PlatformInput, ScriptMasksCombineWithHeldKeysAndHideTheirPressFromTheInterrupt) {
    ASSERT_TRUE(gb_platform_set_input_script("0:A:1000000"));  // A from the first frame on
    keys({press(kRight)});
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_EQ(g_joypad_buttons, 0xFE);

    // Arming comes after the first poll, because that poll presses the scripted A for the first
    // time.
    arm_interrupt_check(kSelectButtons);
    keys({press(kZ)});  // A was already down through the script
    EXPECT_FALSE(joypad_interrupt_requested());
    gb_platform_set_input_script(nullptr);
}

// An axis acts as a press from 16000 away from the centre, inclusive, in either direction: 16000
// and -16000 press, 15999 and -15999 do not. Axes without a binding, and an axis number past the
// last, change nothing.
TEST_F(PlatformInput, ControllerButtonsAndAxesUseTheirThresholds) {
    struct Case {
        const char* name;
        uint8_t axis;
        int16_t value;
        uint8_t dpad;
    };
    const Case cases[] = {
        {"right at the threshold", 0, 16000, 0xFE},  {"right just below", 0, 15999, 0xFF},
        {"left at the threshold", 0, -16000, 0xFD},  {"left just below", 0, -15999, 0xFF},
        {"down", 1, 32767, 0xF7},                    {"up", 1, -32768, 0xFB},
        {"right stick is unbound", 2, 32767, 0xFF},  {"axis past the last", 6, 32767, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        arm_interrupt_check(kSelectDpad);
        push_axis(c.axis, c.value);
        ASSERT_TRUE(gb_platform_poll_events());
        EXPECT_EQ(g_joypad_dpad, c.dpad);
        // Crossing the threshold is a new press like that of a key, so it requests the interrupt
        // in the selected d-pad group.
        EXPECT_EQ(joypad_interrupt_requested(), c.dpad != 0xFF);
        // Back to the centre, so that the next case starts from a released axis and its press is
        // new again.
        push_axis(c.axis, 0);
        ASSERT_TRUE(gb_platform_poll_events());
        EXPECT_EQ(g_joypad_dpad, 0xFF);
    }

    arm_interrupt_check(kSelectButtons);
    push_button(1, true);  // the controller's B is the game's A
    ASSERT_TRUE(gb_platform_poll_events());
    EXPECT_EQ(g_joypad_buttons, 0xFE);
    EXPECT_TRUE(joypad_interrupt_requested());
    push_button(1, false);
    ASSERT_TRUE(gb_platform_poll_events());
    EXPECT_EQ(g_joypad_buttons, 0xFF);

    // Guide opens and closes the menu on press only, even when bound to an action.
    assign_binding_slot(GB_BINDING_CAPTURE_CONTROLLER, GB_INPUT_START, 1, {GB_BINDING_BUTTON, 5});
    // Press and release arrive in the same poll. If the release toggled the menu too, each round
    // would end where it began and neither expectation could hold.
    for (bool expected_menu : {true, false}) {
        push_button(5, true);
        push_button(5, false);
        ASSERT_TRUE(gb_platform_poll_events());
        EXPECT_EQ(g_show_menu, expected_menu ? 1 : 0);
        EXPECT_EQ(g_joypad_buttons, 0xFF);
    }
}

// A shortcut fires when its action goes from no slot held to one held. Key repeats, releases and a
// further slot pressed during the hold do not count as that change.
TEST_F(PlatformInput, ShortcutActionsFireOncePerPressOfAnySlot) {
    // Press, repeats and release toggle once; a second press toggles back.
    struct Case {
        const char* name;
        uint16_t key;
        // Reads the flag through a function, since the mute flag is an atomic and the others are
        // plain variables; a lambda without captures converts to this pointer.
        uint8_t (*flag)();
    };
    const Case cases[] = {
        {"overlay", kF1, [] { return g_show_overlay; }},
        {"menu", kF10, [] { return g_show_menu; }},
        {"escape menu", kEscape, [] { return g_show_menu; }},
        {"mute", kM, [] { return g_audio_muted.load(); }},
        {"max speed", kGrave, [] { return g_max_speed_mode; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The checks compare with the value found at the start, so a case does not depend on
        // whether its flag was on or off.
        const uint8_t before = c.flag();
        keys({press(c.key), repeat(c.key), repeat(c.key)});
        EXPECT_NE(c.flag(), before);
        keys({release(c.key)});
        EXPECT_NE(c.flag(), before);
        keys({press(c.key), release(c.key)});
        EXPECT_EQ(c.flag(), before);
    }

    // A second slot of a held action never fires it again.
    assign_binding_slot(GB_BINDING_CAPTURE_KEYBOARD, GB_INPUT_TOGGLE_OVERLAY, 1, {GB_BINDING_KEY, kSpace});
    // F1 turns the overlay on. Space then joins an action already held, and after F1 is released
    // Space keeps it held, so the flag stays at 1. Space has to be released and pressed again to
    // turn it off.
    keys({press(kF1), press(kSpace), release(kF1), repeat(kSpace)});
    EXPECT_EQ(g_show_overlay, 1);
    keys({release(kSpace), press(kSpace)});
    EXPECT_EQ(g_show_overlay, 0);
    keys({release(kSpace)});

    // One key bound to two actions fires both.
    assign_binding_slot(GB_BINDING_CAPTURE_KEYBOARD, GB_INPUT_TOGGLE_MUTE, 1, {GB_BINDING_KEY, kF1});
    // F1 now sits in the overlay's first slot and in mute's second, and one press has to reach
    // both actions.
    keys({press(kF1)});
    EXPECT_EQ(g_show_overlay, 1);
    EXPECT_EQ(g_audio_muted, 1);
    keys({release(kF1)});
    // Mute is a stored setting: the file says so at once.
    std::ifstream prefs(prefs_home_.file());
    // Reads the whole file while the platform is still running, so the setting must have been
    // written by the key press and not at shutdown. The newlines in the search text make it match
    // a complete line.
    const std::string text((std::istreambuf_iterator<char>(prefs)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\naudio.muted=1\n"), std::string::npos) << text;
}

// Fast forward acts while it is held, max speed is switched by a press, which is why the cases
// keep Tab down but press and release the grave key at once.
TEST_F(PlatformInput, FastForwardAndMaxSpeedChangeTheEffectiveSpeed) {
    struct Case {
        int32_t slider;
        bool fast_forward, max_speed;
        int expected;
    };
    // A slider of 0 or below counts as 100. Fast forward raises the speed to at least 250: 50
    // becomes 250, but 300 stays 300. Max speed gives 500 whatever the slider and fast forward
    // say.
    const Case cases[] = {
        {100, false, false, 100}, {0, false, false, 100},  {-20, false, false, 100}, {75, false, false, 75},
        {100, true, false, 250},  {50, true, false, 250},  {300, true, false, 300},  {100, false, true, 500},
        {300, false, true, 500},  {50, true, true, 500},
    };
    for (const Case& c : cases) {
        g_speed_percent = c.slider;
        if (c.fast_forward) keys({press(kTab)});
        if (c.max_speed) keys({press(kGrave), release(kGrave)});
        EXPECT_EQ(effective_speed_percent(), c.expected) << c.slider << " " << c.fast_forward << c.max_speed;
        if (c.fast_forward) keys({release(kTab)});
        // A second press switches max speed off again, so each case starts with both modes off.
        if (c.max_speed) keys({press(kGrave), release(kGrave)});
        EXPECT_EQ(g_fast_forward_active, 0);
        EXPECT_EQ(g_max_speed_mode, 0);
    }

    // Fast forward lasts while any of its slots is held.
    g_speed_percent = 100;
    assign_binding_slot(GB_BINDING_CAPTURE_KEYBOARD, GB_INPUT_FAST_FORWARD, 1, {GB_BINDING_KEY, kSpace});
    // Releasing Space does not end fast forward, because Tab is still down. The next call is the
    // reverse: Space is pressed before Tab is released, so a slot is held throughout.
    keys({press(kTab), repeat(kTab), press(kSpace), release(kSpace)});
    EXPECT_EQ(effective_speed_percent(), 250);
    EXPECT_EQ(g_max_speed_mode, 0);
    keys({press(kSpace), release(kTab)});
    EXPECT_EQ(effective_speed_percent(), 250);
    keys({release(kSpace)});
    EXPECT_EQ(effective_speed_percent(), 100);
}

// The slot is stored from 0 to 9 but shown and used in file names as 1 to 10. F6 from slot 0 wraps
// to 9, shown as slot 10, and F7 from 9 wraps back to 0.
TEST_F(PlatformInput, SlotKeysWrapAndSaveStateKeysReportThroughTheStatusLine) {
    struct Case {
        uint16_t key;
        int32_t slot;
        std::string status;
    };
    // The context holds no ROM, so both operations fail, naming the slot's file
    // in the per-user save folder.
    const std::string dir = (prefs_home_.path() / "tinplate" / "saves").string() + "/";
    // The rows form one sequence: each starts from the slot that the row before it left, so they
    // cannot be reordered.
    const Case cases[] = {
        {kF6, 9, "Selected slot 10"},
        {kF5, 9, "Save slot 10 failed: " + dir + "game.state10"},
        {kF7, 0, "Selected slot 1"},
        {kF7, 1, "Selected slot 2"},
        {kF8, 1, "Load slot 2 failed: " + dir + "game.state2"},
        {kF6, 0, "Selected slot 1"},
    };
    for (const Case& c : cases) {
        // The repeat is part of the check: if it counted as a press, F6 and F7 would move two
        // slots.
        keys({press(c.key), repeat(c.key), release(c.key)});
        EXPECT_EQ(g_savestate_slot, c.slot) << c.key;
        EXPECT_EQ(g_savestate_status, c.status);
    }

    // Without a registered context the save fails earlier, with a message that names no file. The
    // slot is still 0 from the last row, so it reads slot 1.
    gb_platform_register_context(nullptr);
    keys({press(kF5), release(kF5)});
    EXPECT_STREQ(g_savestate_status, "Save slot 1 failed: No active game context");
}

// A port module that wants input: new d-pad and A/B presses go to it, the game sees nothing.
std::vector<uint32_t> g_port_codes;
// The descriptor takes a plain function pointer, so the codes go to a global list that the test
// clears itself.
void record_port_input(void*, uint8_t*, const GBPortInputEvent* event) { g_port_codes.push_back(event->code); }
GBPortDescriptor g_recording_module{"recorder", nullptr, nullptr, record_port_input};

TEST_F(PlatformInput, TheGamePanelTakesPressesWhileItCapturesInput) {
    // calloc leaves the status bytes at zero, so the module starts without capturing input.
    auto* port = static_cast<GBPortModule*>(std::calloc(1, sizeof(GBPortModule)));
    port->module = &g_recording_module;
    ctx_->port = port;
    g_port_codes.clear();

    // F2 reaches the module as code 0 and F3 as code 10. The repeat and the release of F2 add
    // nothing to the list.
    keys({press(kF2), repeat(kF2), release(kF2), press(kF3)});  // panel keys reach the module either way
    EXPECT_EQ(g_port_codes, (std::vector<uint32_t>{0, 10}));

    // From here on the module captures input.
    port->status.bytes[48] = 1;
    g_port_codes.clear();
    // P1 = 0x00 selects both groups, so a press that reached the game from either would request
    // the interrupt.
    arm_interrupt_check(0x00);
    // The d-pad, Z and X arrive as codes in the order pressed. Return and Backspace add no code,
    // and they do not change the joypad bytes either while the module captures.
    for (uint16_t key : {kRight, kLeft, kUp, kDown, kZ, kX, kReturn, kBackspace}) {
        keys({press(key)});
        EXPECT_EQ(g_joypad_dpad, 0xFF) << key;
        EXPECT_EQ(g_joypad_buttons, 0xFF) << key;
        keys({release(key)});
    }
    EXPECT_EQ(g_port_codes, (std::vector<uint32_t>{5, 4, 2, 3, 6, 7}));  // Start and Select stay with the game
    EXPECT_FALSE(joypad_interrupt_requested());

    // Capture ends with the byte cleared. The check armed above still stands, so the next Right
    // shows in the d-pad byte and requests the interrupt.
    port->status.bytes[48] = 0;
    keys({press(kRight)});
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_TRUE(joypad_interrupt_requested());
}

// The same platform with the tests' own audio device, to see the ring emptied.
class PlatformInputAudio : public PlatformInput {
protected:
    // Being a member, it is constructed before SetUp runs, so the fake device is in place when
    // gb_platform_init opens the audio.
    FakeAudioScope fake_audio_;
};

// The ring is emptied when the effective speed differs after a key, not whenever a speed key is
// used. The device's lock count shows it: one lock for each emptying and none otherwise.
TEST_F(PlatformInputAudio, ChangesOfTheEffectiveSpeedEmptyTheRing) {
    const auto produce = [this](uint32_t frames) {
        for (uint32_t i = 0; i < frames; ++i) on_audio_sample(ctx_.get(), 100, -100);
    };
    // Without an open device the fill and lock checks below would say nothing, so the test stops
    // here.
    ASSERT_NE(audio_output_testing_state().device, 0u);
    produce(96);
    ASSERT_EQ(audio_output_testing_state().fill, 96u);
    int locks = g_fake_audio.locks;

    keys({press(kTab)});
    EXPECT_EQ(audio_output_testing_state().fill, 0u);
    // ++locks moves the expected count on by one, so this demands exactly one lock since the last
    // check.
    EXPECT_EQ(g_fake_audio.locks, ++locks);
    produce(96);  // fast forward: nothing reaches the ring
    EXPECT_EQ(audio_output_testing_state().fill, 0u);
    // The action is still held and the speed is still 250, so a repeat must not empty the ring
    // again.
    keys({repeat(kTab)});
    EXPECT_EQ(g_fake_audio.locks, locks);
    keys({release(kTab)});
    EXPECT_EQ(g_fake_audio.locks, ++locks);

    // A shortcut that leaves the speed alone leaves the ring alone.
    produce(64);
    // The 64 frames survive, which shows that the ring is not emptied by shortcuts in general.
    keys({press(kF1), release(kF1)});
    EXPECT_EQ(audio_output_testing_state().fill, 64u);
    EXPECT_EQ(g_fake_audio.locks, locks);

    // From 100 to 500 empties the ring once; the second press returns to 100 and empties it once
    // more.
    keys({press(kGrave), release(kGrave)});
    EXPECT_EQ(audio_output_testing_state().fill, 0u);
    EXPECT_EQ(g_fake_audio.locks, ++locks);
    keys({press(kGrave), release(kGrave)});
    EXPECT_EQ(g_fake_audio.locks, ++locks);

    // At a slider of 300 fast forward changes nothing, so nothing is emptied.
    g_speed_percent = 300;
    keys({press(kTab), release(kTab)});
    EXPECT_EQ(g_fake_audio.locks, locks);
    g_speed_percent = 100;
}

TEST(InputBindings, NamesAndDefaults) {
    GBInputAction action = GB_INPUT_RIGHT;
    // Takes each action to its stored name and back. Two actions with the same name would fail
    // here, since the parser can return just one of them.
    for (uint32_t a = 0; a < GB_INPUT_ACTION_COUNT; ++a) {
        ASSERT_TRUE(parse_input_action_name(input_action_config_name(a), &action)) << a;
        EXPECT_EQ(action, a);
    }
    EXPECT_STREQ(input_action_config_name(GB_INPUT_ACTION_COUNT), "unknown");
    EXPECT_STREQ(input_action_config_name(GB_INPUT_TOGGLE_PORT_UI), "toggle_port_ui");
    EXPECT_STREQ(g_input_action_names[GB_INPUT_A], "Game Boy A");
    EXPECT_STREQ(g_input_action_names[GB_INPUT_TOGGLE_PORT_UI], "Toggle Game Panel");
    // Names must match exactly: a capital letter, a trailing space or a hyphen in place of the
    // underscore is refused. So is "unknown", the text given for an index out of range, which
    // therefore never reads back as an action.
    for (const char* bad : {"Right", "right ", "", "unknown", "fast-forward"})
        EXPECT_FALSE(parse_input_action_name(bad, &action)) << bad;
    EXPECT_FALSE(parse_input_action_name(nullptr, &action));

    // This test has no fixture, so the bindings may still be as an earlier test left them; the
    // defaults are restored before they are compared.
    set_default_input_bindings();
    struct Slot {
        GBInputAction action;
        uint32_t kind;
        uint16_t code;
    };
    // Controller slots, which the keyboard tests above do not reach.
    const Slot controller[][2] = {
        {{GB_INPUT_RIGHT, GB_BINDING_BUTTON, 14}, {GB_INPUT_RIGHT, GB_BINDING_AXIS_POSITIVE, 0}},
        {{GB_INPUT_UP, GB_BINDING_BUTTON, 11}, {GB_INPUT_UP, GB_BINDING_AXIS_NEGATIVE, 1}},
        {{GB_INPUT_A, GB_BINDING_BUTTON, 1}, {GB_INPUT_A, GB_BINDING_BUTTON, 10}},
        {{GB_INPUT_B, GB_BINDING_BUTTON, 0}, {GB_INPUT_B, GB_BINDING_BUTTON, 9}},
        {{GB_INPUT_FAST_FORWARD, GB_BINDING_AXIS_POSITIVE, 5}, {GB_INPUT_FAST_FORWARD, GB_BINDING_NONE, 0}},
        {{GB_INPUT_TOGGLE_MAX_SPEED, GB_BINDING_AXIS_POSITIVE, 4}, {GB_INPUT_TOGGLE_MAX_SPEED, GB_BINDING_NONE, 0}},
        {{GB_INPUT_TOGGLE_MENU, GB_BINDING_BUTTON, 7}, {GB_INPUT_TOGGLE_MENU, GB_BINDING_NONE, 0}},
        {{GB_INPUT_TOGGLE_OVERLAY, GB_BINDING_NONE, 0}, {GB_INPUT_TOGGLE_OVERLAY, GB_BINDING_NONE, 0}},
    };
    for (const auto& row : controller) {
        for (uint32_t slot = 0; slot < 2; ++slot) {
            // The action picks the row of the bindings and the column is the slot number, so the
            // order of the two entries matters. An unused slot must read GB_BINDING_NONE with code
            // 0.
            const GBInputBinding& b = g_controller_bindings[row[slot].action][slot];
            EXPECT_EQ(b.kind, row[slot].kind) << row[slot].action << "/" << slot;
            EXPECT_EQ(b.code, row[slot].code) << row[slot].action << "/" << slot;
        }
    }
}

}  // namespace
