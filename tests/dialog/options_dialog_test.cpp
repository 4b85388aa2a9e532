// The options dialog and FilterOption, through the real DLL and the real
// dialog window under Wine.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "dialog/dialog_ids.h"
#include "dialog_driver.h"
#include "support/files.h"
#include "support/image_block.h"
#include "support/scratch_directory.h"

namespace {

// A fresh settings directory per test, and the plug-in loaded from the build tree.
class OptionsDialog : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so no test goes on to call
    // filterOption or filterProc through a null pointer.
    void SetUp() override
    {
        plugin = LoadedPlugin();
        ASSERT_NE(plugin.module, nullptr) << "cannot load " << PluginPath();
        ASSERT_NE(plugin.filterOption, nullptr);
        ASSERT_NE(plugin.filterProc, nullptr);
    }

    // The name is appended as it stands, so directory has to end with a separator. The same string
    // goes to filterOption and filterProc, which keeps the test and the plug-in on one file.
    std::string FilePath() const { return directory + "vl_dren.dat"; }

    void WriteSettingsFile(int32_t width, int32_t height) const
    {
        WriteFileBytes(FilePath(), SettingsFileBytes(width, height));
    }

    // The file's bytes; nullopt when there is no file.
    std::optional<std::vector<uint8_t>> SettingsFile() const
    {
        // Binary mode keeps the bytes as stored. In text mode on Windows a byte of 26 would read
        // as the end of the file and a 13, 10 pair would shrink to a single byte.
        std::ifstream in(FilePath(), std::ios::binary);
        // An absent file stays distinct from an empty one, which would come back as an empty
        // vector.
        if (!in) {
            return std::nullopt;
        }
        // The empty braces make a default istreambuf_iterator, which marks the end of the stream.
        return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), {}};
    }

    // Each drive passed in finishes by ending the dialog. It stores what it saw in variables
    // captured by reference, and the test checks them once Run has returned.
    DialogRun Run(HWND owner, const std::function<void(HWND)>& drive)
    {
        return RunOptionsDialog(plugin.filterOption, owner, directory, drive);
    }

    Plugin plugin{};
    // Must stay declared before directory, whose initialiser uses it, because members are
    // initialised in the order of declaration.
    ScratchDirectory scratch{"vl_dren_dialog"};
    std::string directory = scratch.WithSeparator();
};

// A top-level window of the test, to own the dialog.
HWND CreateOwnerWindow()
{
    // STATIC is a class the system registers itself, so the test needs no window class of its own.
    // The window is created without WS_VISIBLE, and the caller has to destroy it.
    return CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}

// ---- Typed and stepped values ----

struct Field {
    const char* name;
    int box;
    int scrollBar;
    // Tells which place the field takes in the settings file, where the width is given first and
    // the height second.
    bool isWidth;
};
const Field kWidth{"Width", IDC_SPREAD_WIDTH, IDC_SPREAD_WIDTH_SCROLL, true};
const Field kHeight{"Height", IDC_SPREAD_HEIGHT, IDC_SPREAD_HEIGHT_SCROLL, false};

// One thing done to a box: text set into it, or a scroll request from its scroll bar.
struct Step {
    // Has to be looked at before request. A text step carries a request of 0, which is also the
    // value of SB_LINEUP, so the request alone cannot tell the two kinds apart.
    bool isText;
    std::string text;
    // The whole wParam of the scroll message: the request code in the low word, the thumb position
    // in the high word.
    WPARAM request;
};
Step Type(std::string text)
{
    return {true, std::move(text), 0};
}
Step Arrow(WPARAM request)
{
    return {false, {}, request};
}
const Step kUp = Arrow(SB_LINEUP);
const Step kDown = Arrow(SB_LINEDOWN);

// Separates what the box shows from what OK stores. Typing alone leaves the text as it is, while
// saving brings the number into 1 to 32: "50" stays on show and 32 is stored.
struct ValueCase {
    const char* name;
    std::optional<int32_t> loaded;  // the field's value in the file; none: no file
    std::vector<Step> steps;
    std::string shown;  // the box's text just before OK
    int32_t saved;
};

// 28 zeros and a 7 make 29 characters, all of them read, so the value is 7.
const std::string k29Characters = std::string(28, '0') + "7";
// The first 29 characters are all zeros, so the value read is 0 and OK stores 1. Reading one more
// character would store 7.
const std::string k30Characters = std::string(29, '0') + "7";  // the 7 lies beyond what is read
const std::string k300Characters = "5" + std::string(299, 'x');

// An arrow steps first and limits afterwards: 0 and up gives 1, not 2, and 50 and down goes
// through 49 to 32, not 31. Text without a leading number counts as below the range and ends at 1.
// The entries copy kUp, kDown and the long strings, so those must be defined above the table,
// because objects in one source file are initialised from top to bottom.
const ValueCase kValueCases[] = {
    {"ArrowsStepTheShownValue", {}, {kUp, kUp}, "18", 18},
    {"Empty", {}, {Type("")}, "", 1},
    {"EmptyThenUp", {}, {Type(""), kUp}, "1", 1},
    {"EmptyThenDown", {}, {Type(""), kDown}, "1", 1},
    {"Fifty", {}, {Type("50")}, "50", 32},
    {"FiftyThenUp", {}, {Type("50"), kUp}, "32", 32},
    {"FiftyThenDown", {}, {Type("50"), kDown}, "32", 32},
    {"Zero", {}, {Type("0")}, "0", 1},
    {"ZeroThenUp", {}, {Type("0"), kUp}, "1", 1},
    {"ZeroThenDown", {}, {Type("0"), kDown}, "1", 1},
    {"MinusSeven", {}, {Type("-7")}, "-7", 1},
    {"MinusSevenThenUp", {}, {Type("-7"), kUp}, "1", 1},
    {"MinusSevenThenDown", {}, {Type("-7"), kDown}, "1", 1},
    {"PlusSeven", {}, {Type("+7")}, "+7", 7},
    {"LeadingZeros", {}, {Type("007")}, "007", 7},
    {"TrailingText", {}, {Type("7 px")}, "7 px", 7},
    {"LeadingBlank", {}, {Type(" 7")}, " 7", 7},
    {"LeadingTab", {}, {Type("\t7")}, "\t7", 7},
    {"PlusSevenThenUp", {}, {Type("+7"), kUp}, "8", 8},
    {"TrailingTextThenDown", {}, {Type("7 px"), kDown}, "6", 6},
    {"LeadingBlankThenEndScroll", {}, {Type(" 7"), Arrow(SB_ENDSCROLL)}, "7", 7},
    {"LeadingZerosThenPageDown", {}, {Type("007"), Arrow(SB_PAGEDOWN)}, "7", 7},
    {"ThumbRequestDoesNotStep", {}, {Type("7"), Arrow(MAKEWPARAM(SB_THUMBPOSITION, 20))}, "7", 7},
    {"HighWordOfRequestIgnored", {}, {Type("7"), Arrow(MAKEWPARAM(SB_LINEUP, 0xFFFF))}, "8", 8},
    {"UpAtUpperBound", {}, {Type("32"), kUp}, "32", 32},
    {"DownAtLowerBound", {}, {Type("1"), kDown}, "1", 1},
    {"NoNumber", {}, {Type("abc")}, "abc", 1},
    {"NoNumberThenUp", {}, {Type("abc"), kUp}, "1", 1},
    {"NoNumberThenDown", {}, {Type("abc"), kDown}, "1", 1},
    {"SignWithoutDigits", {}, {Type("- 7")}, "- 7", 1},
    {"TwoSigns", {}, {Type("+-7")}, "+-7", 1},
    {"HugePositive", {}, {Type("99999999999999")}, "99999999999999", 32},
    {"HugeNegative", {}, {Type("-99999999999")}, "-99999999999", 1},
    {"HugePositiveThenDown", {}, {Type("99999999999999"), kDown}, "32", 32},
    {"HugeNegativeThenUp", {}, {Type("-99999999999"), kUp}, "1", 1},
    {"WrapsTo7In32Bits", {}, {Type("4294967303")}, "4294967303", 32},
    {"Text29Characters", {}, {Type(k29Characters)}, k29Characters, 7},
    {"Text30CharactersIsReadTo29", {}, {Type(k30Characters)}, k30Characters, 1},
    {"Text30CharactersThenUp", {}, {Type(k30Characters), kUp}, "1", 1},
    {"Text300Characters", {}, {Type(k300Characters)}, k300Characters, 5},
    {"Text300CharactersThenUp", {}, {Type(k300Characters), kUp}, "6", 6},
    {"LoadedInRange", 7, {}, "7", 7},
    {"LoadedZeroShownUnchanged", 0, {}, "0", 1},
    {"LoadedHundredShownUnchanged", 100, {}, "100", 32},
    {"LoadedNegativeShownUnchanged", -5, {}, "-5", 1},
    {"LoadedZeroThenUp", 0, {kUp}, "1", 1},
    {"LoadedHundredThenDown", 100, {kDown}, "32", 32},
    {"LoadedLowestInt32", INT32_MIN, {}, "-2147483648", 1},
    {"LoadedHighestInt32ThenUp", INT32_MAX, {kUp}, "32", 32},
};

// Combine pairs each value case with both fields, so the width and height boxes are held to the
// same table.
class TypedAndSteppedValues : public OptionsDialog,
                              public ::testing::WithParamInterface<std::tuple<ValueCase, Field>> {};

// The other field is loaded as 9 (or 16 with no file) and must come through untouched.
TEST_P(TypedAndSteppedValues, BoxShowsAndOkSaves)
{
    const auto& [valueCase, field] = GetParam();
    const int32_t other = valueCase.loaded ? 9 : 16;
    if (valueCase.loaded) {
        // The loaded value goes to the place of the field under test. LoadedHundredThenDown on the
        // width writes 100 and 9, and after OK the file must hold 32 and 9.
        WriteSettingsFile(field.isWidth ? *valueCase.loaded : 9, field.isWidth ? 9 : *valueCase.loaded);
    }
    std::string shown;
    std::string otherShown;
    const int otherBox = field.isWidth ? IDC_SPREAD_HEIGHT : IDC_SPREAD_WIDTH;
    const DialogRun run = Run(nullptr, [&](HWND dialog) {
        // The order matters, since each step acts on the text the one before left behind: "50"
        // followed by an up arrow ends as "32".
        for (const Step& step : valueCase.steps) {
            if (step.isText) {
                SetBoxText(dialog, field.box, step.text);
            } else {
                Scroll(dialog, field.scrollBar, step.request);
            }
        }
        // Both boxes are read before OK, because the dialog's windows are gone once it has ended.
        shown = BoxText(dialog, field.box);
        otherShown = BoxText(dialog, otherBox);
        Command(dialog, IDOK);
    });
    ASSERT_TRUE(run.dialogFound);
    EXPECT_FALSE(run.closedByGuard);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(shown, valueCase.shown);
    EXPECT_EQ(otherShown, std::to_string(other));
    // Puts the two numbers back into file order. For "Fifty" on the height box with no file, the
    // width stays 16 and the height is 32.
    const int32_t width = field.isWidth ? valueCase.saved : other;
    const int32_t height = field.isWidth ? other : valueCase.saved;
    // A missing file is nullopt and differs from any bytes, so this also fails when OK wrote
    // nothing.
    EXPECT_EQ(SettingsFile(), SettingsFileBytes(width, height));
}

INSTANTIATE_TEST_SUITE_P(Boxes, TypedAndSteppedValues,
                         ::testing::Combine(::testing::ValuesIn(kValueCases), ::testing::Values(kWidth, kHeight)),
                         [](const auto& info) {
                             // The field name keeps the test names unique, as GoogleTest requires,
                             // for example Fifty_Width and Fifty_Height. For the same reason the
                             // case names use only letters and digits.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---- Notifications and messages ----

// Stands in for the dialog procedure so that a box can change without the
// dialog hearing of it.
INT_PTR CALLBACK DeafDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    // FALSE means the message was not handled, so the dialog's default processing still takes
    // place while this procedure is in.
    return FALSE;
}

class EditNotification : public OptionsDialog, public ::testing::WithParamInterface<WORD> {};

// Whatever the code, a WM_COMMAND from a box reads that box again.
TEST_P(EditNotification, ReadsTheBoxWhateverTheCode)
{
    const WORD code = GetParam();
    std::string shown;
    const DialogRun run = Run(nullptr, [&](HWND dialog) {
        // An edit control notifies its parent when its text changes. With the real procedure taken
        // out for the moment, those notifications go by unheard and the values it holds stay as
        // loaded.
        const LONG_PTR procedure = SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(DeafDialogProc));
        SetBoxText(dialog, IDC_SPREAD_WIDTH, "5");
        SetBoxText(dialog, IDC_SPREAD_HEIGHT, "50");
        // The real procedure has to be back before the commands below, which are then the first it
        // hears of 5 and 50.
        SetWindowLongPtrA(dialog, DWLP_DLGPROC, procedure);
        shown = BoxText(dialog, IDC_SPREAD_WIDTH);
        // The low word names the box and the high word carries the code under test, the same
        // layout the edit control uses for its own notifications.
        Command(dialog, MAKEWPARAM(IDC_SPREAD_WIDTH, code));
        Command(dialog, MAKEWPARAM(IDC_SPREAD_HEIGHT, code));
        Command(dialog, IDOK);
    });
    ASSERT_TRUE(run.dialogFound);
    EXPECT_EQ(shown, "5");
    // Had the procedure passed over a code, that field would still be saved as 16. The 50 is
    // limited to 32 on the way to the file.
    EXPECT_EQ(SettingsFile(), SettingsFileBytes(5, 32));
}

INSTANTIATE_TEST_SUITE_P(Codes, EditNotification,
                         ::testing::Values(EN_CHANGE, EN_UPDATE, EN_SETFOCUS, EN_KILLFOCUS, 0, 0x1234));

TEST_F(OptionsDialog, UnrelatedMessagesChangeNothing)
{
    std::string width;
    std::string height;
    const DialogRun run = Run(nullptr, [&](HWND dialog) {
        // A scroll bar control passes its window handle in lParam, and that handle tells which bar
        // sent the message. The messages below carry no handle or that of a control which is not a
        // scroll bar, so neither value may move.
        const auto control = [&](int id) { return reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)); };
        SendMessageA(dialog, WM_VSCROLL, SB_LINEUP, 0);
        SendMessageA(dialog, WM_VSCROLL, SB_LINEUP, control(IDC_SPREAD_WIDTH));
        SendMessageA(dialog, WM_VSCROLL, SB_LINEDOWN, control(IDC_SPREAD_HEIGHT));
        SendMessageA(dialog, WM_VSCROLL, SB_LINEUP, control(IDOK));
        Command(dialog, IDC_SPREAD_WIDTH_SCROLL);
        Command(dialog, IDC_SPREAD_HEIGHT_SCROLL);
        Command(dialog, 101);
        width = BoxText(dialog, IDC_SPREAD_WIDTH);
        height = BoxText(dialog, IDC_SPREAD_HEIGHT);
        Command(dialog, IDOK);
    });
    ASSERT_TRUE(run.dialogFound);
    // With no file the dialog starts from 16 and 16, so any message that stepped a value would
    // show here and in the saved bytes.
    EXPECT_EQ(width, "16");
    EXPECT_EQ(height, "16");
    EXPECT_EQ(SettingsFile(), SettingsFileBytes(16, 16));
}

// ---- Ending the dialog ----

struct EndingCase {
    const char* name;
    // A plain function pointer is enough, because the lambdas in the table capture nothing and get
    // the dialog as their argument.
    void (*end)(HWND dialog);
    bool saves;
};

// Escape is posted, not sent, because the dialog's message loop turns the key into a cancel
// command, and a sent message would go straight to the window procedure past that loop. The other
// endings act within the call that sends them.
const EndingCase kEndingCases[] = {
    {"OkCommand", [](HWND dialog) { Command(dialog, IDOK); }, true},
    {"OkButtonClicked", [](HWND dialog) { SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0); }, true},
    {"CancelCommand", [](HWND dialog) { Command(dialog, IDCANCEL); }, false},
    {"CancelButtonClicked", [](HWND dialog) { SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0); }, false},
    {"EscapeKey", [](HWND dialog) { PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 0x00010001); }, false},
    {"CloseCommand", [](HWND dialog) { SendMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }, false},
    {"CloseMessage", [](HWND dialog) { SendMessageA(dialog, WM_CLOSE, 0, 0); }, false},
};

class EndingTheDialog : public OptionsDialog, public ::testing::WithParamInterface<EndingCase> {};

// The file holds spreads of 1 and 1, which leave an image as it is; the
// dialog raises the width to 32. Only an ending that saves lets a following
// FilterProc scatter the image.
TEST_P(EndingTheDialog, SavesOnlyOnOkAndFilterProcUsesTheFile)
{
    WriteSettingsFile(1, 1);
    const DialogRun run = Run(nullptr, [&](HWND dialog) {
        SetBoxText(dialog, IDC_SPREAD_WIDTH, "32");
        GetParam().end(dialog);
    });
    ASSERT_TRUE(run.dialogFound);
    EXPECT_FALSE(run.closedByGuard);
    // The result is 1 for cancelled runs too, so only the file tells whether the settings were
    // saved.
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(SettingsFile(), GetParam().saves ? SettingsFileBytes(32, 1) : SettingsFileBytes(1, 1));

    ImageBlock image = MakeImageBlock(40, 3);
    // A copy taken before the pass, since filterProc changes the block in place.
    const std::vector<uint8_t> before = image.bytes;
    EXPECT_EQ(plugin.filterProc(nullptr, image.data(), 0, directory.c_str()), 1);
    // Holds both ways: after an ending that saves, the width spread of 32 must change the bytes,
    // and after the others the spreads of 1 and 1 must leave them identical.
    EXPECT_EQ(image.bytes != before, GetParam().saves);
}

INSTANTIATE_TEST_SUITE_P(Ways, EndingTheDialog, ::testing::ValuesIn(kEndingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- FilterOption ----

TEST_F(OptionsDialog, OkWithoutChangeCreatesTheFileWithDefaults)
{
    HWND owner = CreateOwnerWindow();
    ASSERT_NE(owner, nullptr);
    HWND dialogOwner = nullptr;
    const DialogRun run = Run(owner, [&](HWND dialog) {
        dialogOwner = GetWindow(dialog, GW_OWNER);
        Command(dialog, IDOK);
    });
    // Destroyed ahead of the first ASSERT, which would otherwise return from the test with the
    // window still open.
    DestroyWindow(owner);
    ASSERT_TRUE(run.dialogFound);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(dialogOwner, owner);
    EXPECT_EQ(SettingsFile(), SettingsFileBytes(16, 16));
}

TEST_F(OptionsDialog, NullOwnerRunsWithoutOwner)
{
    WriteSettingsFile(3, 4);
    // Starts as a value other than null, so finding null afterwards proves that the callback ran
    // and read it.
    HWND dialogOwner = reinterpret_cast<HWND>(1);
    const DialogRun run = Run(nullptr, [&](HWND dialog) {
        dialogOwner = GetWindow(dialog, GW_OWNER);
        // One step up takes the height from 4 to 5, while the width must be saved as the 3 that
        // was loaded.
        Scroll(dialog, IDC_SPREAD_HEIGHT_SCROLL, SB_LINEUP);
        Command(dialog, IDOK);
    });
    ASSERT_TRUE(run.dialogFound);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(dialogOwner, nullptr);
    EXPECT_EQ(SettingsFile(), SettingsFileBytes(3, 5));
}

// The platform refuses an owner that is not a window (DialogBoxParamA gives
// 0); no dialog opens and nothing is saved.
TEST_F(OptionsDialog, InvalidOwnerSavesNothingAndReturnsOne)
{
    // The variable keeps its value after DestroyWindow, which gives a handle that once named a
    // window. The loop adds a number that was not obtained from any window.
    HWND gone = CreateOwnerWindow();
    DestroyWindow(gone);
    for (HWND owner : {gone, reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7654321))}) {
        // The callback presses OK, so a dialog that opened against expectation would still end,
        // and the file it saved would fail the check below.
        const DialogRun noFile = RunOptionsDialog(
            plugin.filterOption, owner, directory, [](HWND dialog) { Command(dialog, IDOK); }, 1000);
        EXPECT_EQ(noFile.result, 1);
        EXPECT_FALSE(noFile.dialogFound);
        EXPECT_EQ(SettingsFile(), std::nullopt);
    }
    // Both values lie outside 1 to 32. A save through OK would have turned them into 32 and 1, so
    // the unchanged bytes rule that out.
    WriteSettingsFile(40, -3);
    EXPECT_EQ(plugin.filterOption(gone, directory.c_str()), 1);
    EXPECT_EQ(SettingsFile(), SettingsFileBytes(40, -3));
}

// Refuses to create any window on this thread while installed.
LRESULT CALLBACK RefuseWindows(int code, WPARAM wParam, LPARAM lParam)
{
    // A nonzero answer to HCBT_CREATEWND makes the system give up the window, and the creating
    // call returns null. Other hook codes are passed on unchanged.
    if (code == HCBT_CREATEWND) {
        return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A dialog that cannot be created gives -1, which is not 0: what was loaded
// is written back, out-of-range values included, a missing file is created
// with the defaults, and a short file, read as the defaults, is replaced by
// them.
TEST_F(OptionsDialog, DialogThatCannotBeCreatedSavesWhatWasLoaded)
{
    // The hook covers this thread alone, and filterOption is called directly on it, so the
    // dialog's creation runs into the hook. The module may be null because the hook procedure
    // belongs to this process.
    HHOOK hook = SetWindowsHookExA(WH_CBT, RefuseWindows, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    const INT_PTR withoutFile = plugin.filterOption(nullptr, directory.c_str());
    // Each outcome is copied out before the next settings file overwrites it.
    const auto created = SettingsFile();
    // Saved through OK these would become 1 and 32. Finding 0 and 100 again shows that this path
    // applies no limits.
    WriteSettingsFile(0, 100);
    const INT_PTR withFile = plugin.filterOption(nullptr, directory.c_str());
    const auto rewritten = SettingsFile();
    WriteFileBytes(FilePath(), {9, 0, 0});
    const INT_PTR withShortFile = plugin.filterOption(nullptr, directory.c_str());
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(withoutFile, 1);
    EXPECT_EQ(withFile, 1);
    EXPECT_EQ(withShortFile, 1);
    EXPECT_EQ(created, SettingsFileBytes(16, 16));
    EXPECT_EQ(rewritten, SettingsFileBytes(0, 100));
    EXPECT_EQ(SettingsFile(), SettingsFileBytes(16, 16));
}

// The stored file is there but another program holds it open with write access, so the load cannot open it
// and shows the defaults. When the dialog then cannot be created, the defaults were never the user's: the file
// keeps its bytes, whether the other program still holds it (sharing write, so a save could replace it) or lets
// it go while the dialog is being created.
HANDLE heldSettingsFile = INVALID_HANDLE_VALUE;

// A hook procedure has no parameter for the test's own data, so the handle reaches it through
// heldSettingsFile. Resetting that to INVALID_HANDLE_VALUE makes sure the handle is closed once,
// even if the hook runs again or the test cleans up after it.
LRESULT CALLBACK ReleaseTheFileAndRefuseWindows(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && heldSettingsFile != INVALID_HANDLE_VALUE) {
        CloseHandle(heldSettingsFile);
        heldSettingsFile = INVALID_HANDLE_VALUE;
    }
    return RefuseWindows(code, wParam, lParam);
}

TEST_F(OptionsDialog, DialogThatCannotBeCreatedKeepsAFileItCouldNotRead)
{
    struct Case {
        const char* name;
        // What other openers may do while the test holds the file. With FILE_SHARE_WRITE a save
        // could open it for writing; without it, such an open is refused until the handle is
        // closed.
        DWORD share;
        HOOKPROC hook;
    };
    const Case cases[] = {
        {"held throughout, sharing write", FILE_SHARE_READ | FILE_SHARE_WRITE, RefuseWindows},
        {"released as the dialog is created", FILE_SHARE_READ, ReleaseTheFileAndRefuseWindows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case. 5 and 7 differ from the default of 16, so defaults written
        // over them would show.
        WriteSettingsFile(5, 7);
        // Because this handle has write access, Windows refuses any later open that does not
        // itself share writing. That refusal is what makes the load fail although the file exists.
        heldSettingsFile =
            CreateFileA(FilePath().c_str(), GENERIC_READ | GENERIC_WRITE, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(heldSettingsFile, INVALID_HANDLE_VALUE);
        HHOOK hook = SetWindowsHookExA(WH_CBT, c.hook, nullptr, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
        EXPECT_EQ(plugin.filterOption(nullptr, directory.c_str()), 1);
        UnhookWindowsHookEx(hook);
        // Still open in the first case, and already closed by the hook in the second. It has to be
        // released before the next round writes the file again.
        if (heldSettingsFile != INVALID_HANDLE_VALUE) {
            CloseHandle(heldSettingsFile);
            heldSettingsFile = INVALID_HANDLE_VALUE;
        }
        EXPECT_EQ(SettingsFile(), SettingsFileBytes(5, 7));
    }
}

// ---- Centring ----

TEST_F(OptionsDialog, OpensCentredOnTheScreen)
{
    RECT frame{};
    const DialogRun run = Run(nullptr, [&](HWND dialog) {
        GetWindowRect(dialog, &frame);
        Command(dialog, IDCANCEL);
    });
    ASSERT_TRUE(run.dialogFound);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    EXPECT_GT(width, 147);  // dialog units of a 10-point font are larger than pixels
    EXPECT_GT(height, 66);
    // The space left over is split evenly, in whole pixels: a dialog 300 wide on a screen of 1024
    // starts at (1024 - 300) / 2 = 362.
    EXPECT_EQ(frame.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
    EXPECT_EQ(frame.top, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
}

// Resized and told to initialise again, the dialog centres itself anew; an
// offset that is negative is halved toward zero.
TEST_F(OptionsDialog, CentringTruncatesTowardZero)
{
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    struct Size {
        int width;
        int height;
        int expectedX;
        int expectedY;
    };
    // One pixel too wide leaves -1, and half of that is 0; three too wide leaves -3, which gives
    // -1. Rounding down, as an arithmetic shift does, would give -1 and -2 instead. The last size
    // fits the screen: 3 / 2 is 1 and 5 / 2 is 2.
    const Size sizes[] = {
        {screenWidth + 1, screenHeight + 3, 0, -1},
        {screenWidth + 3, screenHeight + 1, -1, 0},
        {screenWidth - 3, screenHeight - 5, 1, 2},
    };
    std::vector<RECT> frames;
    // For WM_INITDIALOG the dialog's window procedure hands back what the dialog procedure
    // returned, so these are its own answers.
    std::vector<LRESULT> initResults;
    const DialogRun run = Run(nullptr, [&](HWND dialog) {
        for (const Size& size : sizes) {
            // 10, 10 is none of the expected positions, so a dialog that did not centre itself
            // again is caught. The handler must work from the present size of the window, not from
            // the one it opened with.
            SetWindowPos(dialog, nullptr, 10, 10, size.width, size.height, SWP_NOZORDER | SWP_NOACTIVATE);
            // FALSE, as for the first WM_INITDIALOG, so the system sets no focus.
            initResults.push_back(SendMessageA(dialog, WM_INITDIALOG, 0, 0));
            RECT frame{};
            GetWindowRect(dialog, &frame);
            frames.push_back(frame);
        }
        Command(dialog, IDCANCEL);
    });
    ASSERT_TRUE(run.dialogFound);
    // Fatal on a mismatch, because the loop below uses one index for frames, sizes and
    // initResults.
    ASSERT_EQ(frames.size(), std::size(sizes));
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].right - frames[i].left, sizes[i].width);
        EXPECT_EQ(frames[i].bottom - frames[i].top, sizes[i].height);
        EXPECT_EQ(frames[i].left, sizes[i].expectedX);
        EXPECT_EQ(frames[i].top, sizes[i].expectedY);
        EXPECT_EQ(initResults[i], FALSE);
    }
}

// ---- The template ----

// The controls the procedure drives and the user reaches: each id is there
// with its class, every control lies inside the client area and no two
// overlap, so that none is hidden or covered.
TEST_F(OptionsDialog, ControlsAreThereInsideTheDialogAndApart)
{
    struct Expected {
        int id;
        const char* className;
    };
    const Expected expected[] = {
        {IDC_SPREAD_WIDTH, "Edit"},
        {IDC_SPREAD_HEIGHT, "Edit"},
        {IDC_SPREAD_WIDTH_SCROLL, "ScrollBar"},
        {IDC_SPREAD_HEIGHT_SCROLL, "ScrollBar"},
        {IDOK, "Button"},
        {IDCANCEL, "Button"},
    };
    // The callback notes problems and carries on, so it reaches the IDCANCEL that ends the dialog.
    // The list is checked afterwards.
    std::vector<std::string> problems;
    char title[16] = "";
    int children = 0;
    const DialogRun run = Run(nullptr, [&](HWND dialog) {
        GetWindowTextA(dialog, title, sizeof title);
        for (const Expected& control : expected) {
            char className[32] = "";
            const HWND window = GetDlgItem(dialog, control.id);
            // className stays empty when the control is missing, and the message then shows it as
            // "". Case is ignored, as Windows does itself when it compares class names.
            if (window == nullptr || GetClassNameA(window, className, sizeof className) == 0 ||
                _stricmp(className, control.className) != 0) {
                problems.push_back("control " + std::to_string(control.id) + " is not a " + control.className +
                                   " (class \"" + className + "\")");
            }
        }
        RECT client{};
        GetClientRect(dialog, &client);
        std::vector<RECT> placed;
        // Walks the direct children in z-order, labels included, so the checks for position and
        // overlap cover more than the six expected controls.
        for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            ++children;
            RECT frame{};
            GetWindowRect(child, &frame);
            // GetWindowRect gives screen coordinates, while the client area starts at 0, 0. The
            // rectangle is converted as two points, its upper left and lower right corners.
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&frame), 2);
            // The running number tells apart controls that share an id.
            const std::string name = "control " + std::to_string(GetDlgCtrlID(child)) + " #" + std::to_string(children);
            // Right and bottom are exclusive, so a control that ends exactly on the client edge
            // still counts as inside.
            if (frame.left < client.left || frame.top < client.top || frame.right > client.right ||
                frame.bottom > client.bottom) {
                problems.push_back(name + " reaches outside the dialog");
            }
            // Comparing with the earlier controls alone checks each pair once. IntersectRect
            // returns 0 for rectangles that merely touch, so neighbours may share an edge.
            for (const RECT& other : placed) {
                RECT overlap{};
                if (IntersectRect(&overlap, &frame, &other)) {
                    problems.push_back(name + " overlaps an earlier control");
                }
            }
            // Added after the comparison, otherwise the control would be found to overlap itself.
            placed.push_back(frame);
        }
        Command(dialog, IDCANCEL);
    });
    ASSERT_TRUE(run.dialogFound);
    EXPECT_STREQ(title, "Vrel");
    EXPECT_EQ(children, 10);  // the six above and the four labels
    // Compared as a whole list, so a failure prints each problem that was found.
    EXPECT_EQ(problems, std::vector<std::string>{});
}

// Every resource of the module, as "type/name/language".
std::vector<std::string> ResourceList(HMODULE module)
{
    // A resource id is either a small integer stored in the pointer or a real string. The integer
    // must not be read through as a pointer, so 5 becomes "#5" and a string is copied.
    auto text = [](LPCSTR id) {
        return IS_INTRESOURCE(id) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(id)) : std::string(id);
    };
    // The state shared by the three nested callbacks. They are passed as plain function pointers
    // and can capture nothing, so the address of walk travels through the context argument. name
    // refers to the local lambda text, which outlives the enumeration because the calls finish
    // before the function returns.
    struct Walk {
        std::vector<std::string> entries;
        decltype(text)& name;
        std::string type;
        std::string entry;
    } walk{{}, text, {}, {}};
    EnumResourceTypesA(
        module,
        [](HMODULE m, LPSTR type, LONG_PTR context) -> BOOL {
            auto& w = *reinterpret_cast<Walk*>(context);
            // Each level keeps its part of the path for the level inside it: first "#6", then
            // "#6/#7", and the innermost adds the language to make "#6/#7/1033".
            w.type = w.name(type);
            EnumResourceNamesA(
                m, type,
                [](HMODULE m2, LPCSTR type2, LPSTR name, LONG_PTR context2) -> BOOL {
                    auto& w2 = *reinterpret_cast<Walk*>(context2);
                    w2.entry = w2.type + "/" + w2.name(name);
                    EnumResourceLanguagesA(
                        m2, type2, name,
                        [](HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR context3) -> BOOL {
                            auto& w3 = *reinterpret_cast<Walk*>(context3);
                            w3.entries.push_back(w3.entry + "/" + std::to_string(language));
                            // TRUE asks for the next item. FALSE would stop the enumeration early
                            // and leave entries out of the list.
                            return TRUE;
                        },
                        context2);
                    return TRUE;
                },
                context);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&walk));
    return walk.entries;
}

// The title's string block (strings 96 to 111) and the dialog, nothing else.
TEST_F(OptionsDialog, ModuleHoldsOnlyTheStringBlockAndTheDialog)
{
    // Type 5 is a dialog and type 6 a string block. A block holds 16 strings and numbering starts
    // at 1, so block 7 begins at (7 - 1) * 16 = 96. The order of the entries is compared as well.
    EXPECT_EQ(ResourceList(plugin.module), (std::vector<std::string>{"#5/MSCDLG/1033", "#6/#7/1033"}));
}

}  // namespace
