// Game controllers through SDL's virtual joysticks on the dummy video driver:
// which device becomes active at start-up and on hot plug, its input reaching
// the joypad bytes through the platform's event queue, and the label profile
// its type and name give.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>

#include "game_controllers.h"
#include "input_bindings.h"
#include "platform.h"
#include "runtime_actions.h"
#include "support/dummy_platform.h"
#include "support/test_context.h"
#include "tinplate/bus.h"

namespace {

// Raw joystick numbers, equal to SDL's controller numbers because attach() declares every button
// and axis in controller order.
constexpr uint8_t kButtonB = 1, kDpadLeft = 13, kDpadRight = 14, kLeftX = 0, kTriggerRight = 5;

// A pad to attach. Vendor and product stay 0, meaning no USB ids, unless a test needs SDL to
// recognise the device or tell two devices apart.
struct Pad {
    const char* name;
    uint16_t vendor = 0;
    uint16_t product = 0;
    SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
};

// A virtual pad with every controller button and axis; returns its instance id.
SDL_JoystickID attach(const Pad& pad) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(pad.type);
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.vendor_id = pad.vendor;
    desc.product_id = pad.product;
    // Setting every bit makes SDL's automatic mapping give raw button n to controller button n, so
    // a table can write 11 for d-pad up and 13 for left.
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.name = pad.name;
    // SDL returns a device index here, which shifts as other pads come and go. Callers therefore
    // get the instance id, which stays with this pad while it is attached.
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    return SDL_JoystickGetDeviceInstanceID(index);
}

// Searches the current device list afresh on each call, since an index kept from earlier may name
// another pad after a detach. Returns -1 when the id is no longer attached.
int index_of(SDL_JoystickID id) {
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == id) return index;
    }
    return -1;
}

// Takes the id and looks up the index at the last moment. A failed assertion leaves this helper
// but does not stop the calling test.
void detach(SDL_JoystickID id) { ASSERT_EQ(SDL_JoystickDetachVirtual(index_of(id)), 0) << SDL_GetError(); }

// The test's own handle on a virtual pad, through which it moves buttons and axes.
class Hand {
public:
    // SDL counts opens per device, so this handle and the platform's own share one joystick, and
    // closing either leaves the other usable. The pad must be attached already.
    explicit Hand(SDL_JoystickID id) : joystick_(SDL_JoystickOpen(index_of(id))) { EXPECT_NE(joystick_, nullptr); }
    // Runs when the test body or block ends, which is before TearDown calls SDL_Quit, so the close
    // still finds the joystick subsystem up.
    ~Hand() {
        if (joystick_) SDL_JoystickClose(joystick_);
    }
    Hand(const Hand&) = delete;
    Hand& operator=(const Hand&) = delete;
    // The new state is stored on the virtual pad and becomes an SDL event at the next joystick
    // update, so a test must poll() before it looks at the joypad bytes.
    void button(uint8_t button, bool down) { SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0); }
    void axis(uint8_t axis, int16_t value) { SDL_JoystickSetVirtualAxis(joystick_, axis, value); }

private:
    SDL_Joystick* joystick_;
};

// Start-up is left to each test through start(), so that pads can be attached before it or after
// it.
class PlatformControllers : public ::testing::Test {
protected:
    void SetUp() override {
        select_dummy_windowed_platform();
        // The dummy driver's window never has focus, and SDL drops pad input without it.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // Pads attached before start-up need the subsystem already; start-up adds its own reference.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        ctx_ = make_context();
    }
    void TearDown() override {
        // A test that shuts the platform down itself clears started_, which keeps shutdown from
        // running twice.
        if (started_) gb_platform_shutdown();
        // SDL_Quit closes the subsystems whatever their reference counts, so the extra reference
        // taken in SetUp needs no matching call.
        SDL_Quit();
        // The platform was handed a raw pointer to this context, so the context is freed last,
        // after shutdown.
        ctx_.reset();
    }
    void start() {
        ASSERT_TRUE(gb_platform_init(1));
        started_ = true;
        gb_platform_register_context(ctx_.get());
        // Handles the events queued during start-up, so a test begins with an empty backlog.
        poll();
    }
    // Static so that a lambda without captures can call it, as the remap test does.
    static void poll() { ASSERT_TRUE(gb_platform_poll_events()); }

    ContextPtr ctx_;
    bool started_ = false;
};

TEST_F(PlatformControllers, StartUpOpensTheLowestUsableIndexAndHearsOnlyIt) {
    // This pad and the keypad below have the game controller type, so their names alone rule them
    // out. The odd capitals of the second show that case is ignored.
    attach({"USB Keyboard"});
    attach({"Racing Wheel", 0, 0, SDL_JOYSTICK_TYPE_WHEEL});  // not a game controller
    attach({"kEyPaD 3000"});
    const SDL_JoystickID first = attach({"Pad One"});
    const SDL_JoystickID second = attach({"Pad Two"});
    Hand first_hand(first), second_hand(second);
    start();

    EXPECT_EQ(g_controller_name, "Pad One");
    EXPECT_EQ(active_controller_instance_id(), first);

    // The second pad is open through the test's own handle and does produce input, yet the joypad
    // byte must stay at rest.
    second_hand.button(kDpadLeft, true);
    poll();
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    first_hand.button(kDpadLeft, true);
    poll();
    // The joypad bytes are active low: 0xFF is nothing pressed and a pressed key clears its bit.
    // Right is bit 0, left bit 1, up bit 2 and down bit 3, so left gives 0xFF - 0x02 = 0xFD.
    EXPECT_EQ(g_joypad_dpad, 0xFD);
    first_hand.button(kDpadLeft, false);
    poll();
    EXPECT_EQ(g_joypad_dpad, 0xFF);

    // Shutdown lets go of the controller and everything it held.
    first_hand.button(kButtonB, true);
    poll();
    EXPECT_EQ(g_joypad_buttons, 0xFE);
    gb_platform_shutdown();
    started_ = false;
    EXPECT_EQ(g_controller, nullptr);
    EXPECT_EQ(active_controller_instance_id(), -1);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
}

TEST_F(PlatformControllers, HotPlugFollowsTheActiveControllerOnly) {
    start();
    EXPECT_EQ(g_controller, nullptr);
    EXPECT_EQ(g_controller_name, "");
    EXPECT_EQ(active_controller_instance_id(), -1);

    const SDL_JoystickID a = attach({"Pad A"});
    poll();
    EXPECT_EQ(active_controller_instance_id(), a);
    const SDL_JoystickID b = attach({"Pad B"});
    const SDL_JoystickID c = attach({"Pad C"});
    poll();
    EXPECT_EQ(active_controller_instance_id(), a);  // a second pad changes nothing

    {
        // The hand lives in its own block and is closed after its pad has been detached, before
        // the checks on the pad that takes over.
        Hand hand(a);
        hand.button(kDpadRight, true);
        hand.axis(kTriggerRight, 32767);  // fast forward
        poll();
        EXPECT_EQ(g_joypad_dpad, 0xFE);
        EXPECT_EQ(g_fast_forward_active, 1);

        detach(c);  // not the active one: nothing changes
        poll();
        EXPECT_EQ(active_controller_instance_id(), a);
        EXPECT_EQ(g_joypad_dpad, 0xFE);

        // In the joypad register a clear bit selects a group: 0x20 leaves bit 4 clear for the
        // d-pad and sets bit 5 to deselect the buttons.
        ctx_->io[0x00] = 0x20;  // the game reads the d-pad
        // Right and the trigger are still held when the pad goes, so the checks after the block
        // show that neither stays stuck.
        detach(a);
        poll();
    }
    EXPECT_EQ(g_joypad_dpad, 0xFF);  // released for the game
    EXPECT_EQ(g_fast_forward_active, 0);
    EXPECT_EQ(effective_speed_percent(), 100);
    EXPECT_EQ(active_controller_instance_id(), b);  // the remaining pad takes over
    EXPECT_EQ(g_controller_name, "Pad B");

    // A matching id and name would not prove that the pad was opened, so its input is tried as
    // well.
    Hand hand(b);
    hand.button(kDpadRight, true);
    poll();
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    detach(b);
    poll();
    EXPECT_EQ(g_controller, nullptr);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
}

TEST_F(PlatformControllers, ButtonsAndAxesDriveTheJoypadAtTheirThresholds) {
    const SDL_JoystickID id = attach({"Pad"});
    Hand hand(id);
    start();
    ASSERT_EQ(active_controller_instance_id(), id);

    // One input and the two joypad bytes it must give. The value counts for axes; a button row is
    // simply pressed.
    struct Case {
        const char* name;
        bool is_axis;
        uint8_t number;
        int16_t value;
        uint8_t dpad, buttons;
    };
    // A stick direction counts from 16000 either way, so the rows test 16000 and 15999 on both
    // sides of the centre. Unbound inputs must leave both bytes at 0xFF.
    const Case cases[] = {
        {"d-pad right", false, kDpadRight, 1, 0xFE, 0xFF},
        {"d-pad up", false, 11, 1, 0xFB, 0xFF},
        {"b is the game's a", false, kButtonB, 1, 0xFF, 0xFE},
        {"a is the game's b", false, 0, 1, 0xFF, 0xFD},
        {"back is select", false, 4, 1, 0xFF, 0xFB},
        {"start", false, 6, 1, 0xFF, 0xF7},
        {"right stick click is unbound", false, 8, 1, 0xFF, 0xFF},
        {"stick right at the threshold", true, kLeftX, 16000, 0xFE, 0xFF},
        {"stick right just below", true, kLeftX, 15999, 0xFF, 0xFF},
        {"stick left at the threshold", true, kLeftX, -16000, 0xFD, 0xFF},
        {"stick left just below", true, kLeftX, -15999, 0xFF, 0xFF},
        {"stick down", true, 1, 32767, 0xF7, 0xFF},
        {"stick up", true, 1, -32768, 0xFB, 0xFF},
        {"right stick is unbound", true, 2, 32767, 0xFF, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx_->io[0x00] = 0x00;  // both groups selected
        // Clears the interrupt flags, so a joypad request seen after the poll comes from this row
        // and not from an earlier one.
        ctx_->io[0x0F] = 0x00;
        if (c.is_axis) {
            hand.axis(c.number, c.value);
        } else {
            hand.button(c.number, true);
        }
        poll();
        EXPECT_EQ(g_joypad_dpad, c.dpad);
        EXPECT_EQ(g_joypad_buttons, c.buttons);
        // Bit 4 of the flags is the joypad interrupt. It must be set exactly when the row presses
        // something: d-pad up gives 0xFB and a request, while 15999 on the stick gives neither.
        EXPECT_EQ((ctx_->io[0x0F] & 0x10) != 0, c.dpad != 0xFF || c.buttons != 0xFF);
        if (c.is_axis) {
            hand.axis(c.number, 0);
        } else {
            hand.button(c.number, false);
        }
        // Brings the input back to rest, which checks the release and gives the next row a clean
        // start.
        poll();
        EXPECT_EQ(g_joypad_dpad, 0xFF);
        EXPECT_EQ(g_joypad_buttons, 0xFF);
    }
}

TEST_F(PlatformControllers, ProfilesFollowTypeThenName) {
    // The type is a plain integer so that rows can pass values outside SDL's enumeration, such as
    // -1 and 99. A null name is a valid input.
    struct Case {
        int32_t type;
        const char* name;
        const char* type_name;
        GBControllerLabelProfile profile;
    };
    // Where a name fits two profiles the order of the name table decides: "XInput Switch Adapter"
    // holds both an Xbox and a Nintendo word and must come out as Xbox.
    const Case cases[] = {
        {1, "Generic Pad", "Xbox 360", GB_CONTROLLER_LABELS_XBOX},
        {2, nullptr, "Xbox One", GB_CONTROLLER_LABELS_XBOX},
        {3, "Generic Pad", "PlayStation 3", GB_CONTROLLER_LABELS_PLAYSTATION},
        {4, "Xbox Pad", "PlayStation 4", GB_CONTROLLER_LABELS_PLAYSTATION},
        {5, "Generic Pad", "Nintendo Switch Pro", GB_CONTROLLER_LABELS_NINTENDO},
        {7, "Xbox Pad", "PlayStation 5", GB_CONTROLLER_LABELS_PLAYSTATION},  // the type wins over the name
        {8, "Generic Pad", "Luna", GB_CONTROLLER_LABELS_XBOX},
        {9, "Generic Pad", "Stadia", GB_CONTROLLER_LABELS_XBOX},
        {10, "Generic Pad", "NVIDIA Shield", GB_CONTROLLER_LABELS_XBOX},
        {11, "Generic Pad", "Joy-Con Left", GB_CONTROLLER_LABELS_NINTENDO},
        {12, "Generic Pad", "Joy-Con Right", GB_CONTROLLER_LABELS_NINTENDO},
        {13, "Generic Pad", "Joy-Con Pair", GB_CONTROLLER_LABELS_NINTENDO},
        // The virtual, unknown and unlisted types go by name; the first matching row wins.
        {6, "Generic Pad", "Virtual", GB_CONTROLLER_LABELS_GENERIC},
        {6, "DualSense Wireless", "Virtual", GB_CONTROLLER_LABELS_PLAYSTATION},
        {0, "Pro Controller for Nintendo Switch", "Unknown", GB_CONTROLLER_LABELS_NINTENDO},
        {0, "Razer KISHI", "Unknown", GB_CONTROLLER_LABELS_XBOX},
        {0, "XInput Switch Adapter", "Unknown", GB_CONTROLLER_LABELS_XBOX},
        {0, "Ayn Odin", "Unknown", GB_CONTROLLER_LABELS_XBOX},
        {0, "Retroid Pocket", "Unknown", GB_CONTROLLER_LABELS_XBOX},
        {0, "PS3 Clone", "Unknown", GB_CONTROLLER_LABELS_PLAYSTATION},
        {0, "8BitDo JoyCon", "Unknown", GB_CONTROLLER_LABELS_NINTENDO},
        {0, "Joy-Con (L)", "Unknown", GB_CONTROLLER_LABELS_NINTENDO},
        {0, "Stadia Controller", "Unknown", GB_CONTROLLER_LABELS_XBOX},
        {14, "Luna Gamepad", "Unknown", GB_CONTROLLER_LABELS_XBOX},
        {-1, "ps5 pad", "Unknown", GB_CONTROLLER_LABELS_PLAYSTATION},
        {99, "Generic Pad", "Unknown", GB_CONTROLLER_LABELS_GENERIC},
        {0, "", "Unknown", GB_CONTROLLER_LABELS_GENERIC},
        {0, nullptr, "Unknown", GB_CONTROLLER_LABELS_GENERIC},
    };
    for (const Case& c : cases) {
        // A null name is replaced for the trace, since building a std::string from a null pointer
        // is undefined.
        SCOPED_TRACE(std::to_string(c.type) + " " + (c.name ? c.name : "(null)"));
        EXPECT_STREQ(controller_type_name(c.type), c.type_name);
        EXPECT_EQ(controller_label_profile_for(c.type, c.name), c.profile);
    }

    struct Contains {
        const char* text;
        const char* part;
        bool expected;
    };
    // An empty part matches nothing here, unlike with strstr, and null on either side gives false.
    // The last row puts bytes outside ASCII ahead of the match, which must not stop the search.
    const Contains contains[] = {
        {"Xbox Wireless", "XBOX", true}, {"abc", "abc", true}, {"abc", "abcd", false}, {"abc", "", false},
        {"", "a", false}, {nullptr, "a", false}, {"a", nullptr, false}, {"Ünïcode XBOX", "xbox", true},
    };
    for (const Contains& c : contains)
        EXPECT_EQ(string_contains_case_insensitive(c.text, c.part), c.expected) << (c.text ? c.text : "(null)");
}

// The same tables reached through a real device, its type and name as SDL reports them.
TEST_F(PlatformControllers, TheActiveControllerTakesItsProfileFromSdl) {
    start();
    // The expected name stands apart from the pad's own because they can differ: a pad with an
    // empty name is reported as "Controller".
    struct Case {
        Pad pad;
        int32_t type;
        const char* name;
        GBControllerLabelProfile profile;
    };
    const Case cases[] = {
        {{"Generic Pad"}, SDL_CONTROLLER_TYPE_VIRTUAL, "Generic Pad", GB_CONTROLLER_LABELS_GENERIC},
        {{"Pro Controller for Nintendo Switch"}, SDL_CONTROLLER_TYPE_VIRTUAL, "Pro Controller for Nintendo Switch",
         GB_CONTROLLER_LABELS_NINTENDO},
        {{"Razer Kishi"}, SDL_CONTROLLER_TYPE_VIRTUAL, "Razer Kishi", GB_CONTROLLER_LABELS_XBOX},
        {{""}, SDL_CONTROLLER_TYPE_VIRTUAL, "Controller", GB_CONTROLLER_LABELS_GENERIC},
        // Sony's DualSense ids make SDL report the PS5 type, whatever the name says.
        {{"Xbox Lookalike", 0x054C, 0x0CE6}, SDL_CONTROLLER_TYPE_PS5, "Xbox Lookalike",
         GB_CONTROLLER_LABELS_PLAYSTATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pad.name);
        const SDL_JoystickID id = attach(c.pad);
        poll();
        ASSERT_EQ(active_controller_instance_id(), id);
        EXPECT_EQ(g_controller_type, c.type);
        EXPECT_EQ(g_controller_name, c.name);
        EXPECT_EQ(g_controller_label_profile, c.profile);
        // Each row must detach its pad, because a newly attached pad does not replace one that is
        // still active and the next row would then fail.
        detach(id);
        poll();
        EXPECT_EQ(g_controller_type, 0);
        EXPECT_EQ(g_controller_name, "");
        EXPECT_EQ(g_controller_label_profile, GB_CONTROLLER_LABELS_GENERIC);
    }
}

// A new mapping for the active pad's device renames it; the profile follows.
// SDL replaces a virtual pad's mapping only when the pad has USB ids.
TEST_F(PlatformControllers, ARemapRefreshesTheActiveProfile) {
    // The two product ids differ, which gives the pads different GUIDs, so the mapping added below
    // applies to the first alone.
    const SDL_JoystickID id = attach({"Generic Pad", 0x1234, 0x5678});
    const SDL_JoystickID other = attach({"Other Pad", 0x1234, 0x5679});
    start();
    ASSERT_EQ(active_controller_instance_id(), id);
    ASSERT_EQ(g_controller_label_profile, GB_CONTROLLER_LABELS_GENERIC);

    char guid[64];
    // The text form of a GUID takes 32 hex digits and a terminator, so 64 bytes are ample.
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index_of(id)), guid, sizeof guid);
    // An SDL mapping is the GUID, the new name, then the bindings, where b13 means raw button 13.
    const std::string mapping = std::string(guid) + ",DualShock Remapped,a:b0,b:b1,start:b6,dpleft:b13,dpright:b14";
    ASSERT_GE(SDL_GameControllerAddMapping(mapping.c_str()), 0) << SDL_GetError();

    // SDL's own notice is held back; a notice for the other pad must leave the active one alone.
    SDL_FlushEvent(SDL_CONTROLLERDEVICEREMAPPED);
    const auto notify = [](SDL_JoystickID pad) {
        SDL_Event event{};
        event.type = SDL_CONTROLLERDEVICEREMAPPED;
        // For a remap event this field holds an instance id; for a device-added event it would be
        // a device index.
        event.cdevice.which = pad;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
        poll();
    };
    // SDL already knows the new name at this point, so an unchanged name shows that the notice
    // itself was ignored, not that there was nothing to fetch.
    notify(other);
    EXPECT_EQ(g_controller_name, "Generic Pad");
    EXPECT_EQ(g_controller_label_profile, GB_CONTROLLER_LABELS_GENERIC);

    notify(id);
    EXPECT_EQ(active_controller_instance_id(), id);
    EXPECT_EQ(g_controller_name, "DualShock Remapped");
    EXPECT_EQ(g_controller_label_profile, GB_CONTROLLER_LABELS_PLAYSTATION);
}

}  // namespace
