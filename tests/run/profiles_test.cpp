/*
 * Checks how the paper paths of printers are turned into text and back, how an edit of that text
 * touches one section, and how the text is kept in the user's configuration directory. The first
 * tests work on strings: formatProfiles and editProfiles make text, and parseProfiles reads it and
 * adds a line to problems for what it leaves out. The last test works on real files through
 * writeConfigFile and readConfigFile, under the XDG_CONFIG_HOME that the fixture sets. Its steps
 * build on one another: modes, links and file contents carry over from one to the next, so their
 * order matters.
 */
#include "platform/userconfig.h"
#include "run/profiles.h"
#include "tests/support.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ProfilesTest = RunTest;

TEST_F(ProfilesTest, SectionsReadBackAsTheyWereWritten) {
    // The two calibrated entries hold opposite values in all four settings, so a setting that
    // reads the same way whatever was written fails in one of them. The third is uncalibrated, and
    // its path has to come back as a default PaperPath.
    std::vector<Profile> profiles = {
        {"cups:Office", true, {true, true, true, false}},
        {"/dev/usb/lp0", true, {false, false, false, true}},
        {"pdf:out.pdf", false, {}},
    };
    std::string text = formatProfiles(profiles);
    // A round trip alone would also pass if writer and reader shared a mistake, so the words of
    // one section are pinned: true, true, true, false become up, towards the printer, last to
    // first and upright.
    EXPECT_NE(text.find("[cups:Office]\nblank sides = up\ntop edge = towards the printer\nfronts = last to first\n"
                        "backs = upright\n"),
              std::string::npos)
        << text;
    std::vector<std::string> problems;
    std::vector<Profile> back = parseProfiles(text, problems);
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
    // Fatal, because the loop indexes profiles by the size of back.
    ASSERT_EQ(back.size(), profiles.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        const PaperPath& a = back[i].path;
        const PaperPath& b = profiles[i].path;
        EXPECT_EQ(std::tie(back[i].target, back[i].calibrated, a.blankSidesUp, a.topEdgeIn, a.frontsReversed, a.backsTurned),
                  std::tie(profiles[i].target, profiles[i].calibrated, b.blankSidesUp, b.topEdgeIn, b.frontsReversed,
                           b.backsTurned));
    }
}

TEST_F(ProfilesTest, ASectionThatIsNotUnderstoodIsLeftOutAndSaidWhere) {
    const std::string good = "[good]\nblank sides = down\ntop edge=away from the printer\n  fronts = in reading order\nbacks = upright\r\n";
    struct Case {
        std::string text;
        std::vector<std::string> targets;
        std::string problem; // the end of the one line told, "" for none
    };
    // A missing setting has no line of its own, so it is told at the line of the section's name,
    // as for [half]. A wrong line is told where it stands, and the settings its section then lacks
    // are not told as well: [bad] gives one problem, not two. The last case has a control
    // character in the name, which the message shows as a question mark.
    const Case cases[] = {
        {"# nothing yet\n\n", {}, ""},
        {good, {"good"}, ""},
        {"[half]\nblank sides = up\n" + good, {"good"}, "line 1: [half] lacks a setting; run versalo --calibrate for it again."},
        {good + "[bad]\nblank sides = sideways\n", {"good"}, "line 7: \"blank sides = sideways\" is not understood."},
        {"blank sides = up\n" + good, {"good"}, "line 1: a setting before the first [printer]."},
        {good + "[x]\njunk\n", {"good"}, "line 7: not a setting (key = value)."},
        {good + good, {"good"}, "line 6: [good] is there twice; the second is left out."},
        {"[told]\ncalibrated = no\n" + good, {"told", "good"}, ""},
        // The first of a key given twice is kept, and the section with it.
        {"[twice]\nblank sides = down\ntop edge = away from the printer\nblank sides = up\nfronts = in reading order\n"
         "backs = upright\n",
         {"twice"}, "line 4: \"blank sides\" is there twice in [twice]; the second is left out."},
        {"[a\x1b[2Jb]\nblank sides = up\n", {}, "line 1: [a?[2Jb] lacks a setting; run versalo --calibrate for it again."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> problems;
        std::vector<Profile> profiles = parseProfiles(c.text, problems);
        std::vector<std::string> targets;
        for (const Profile& p : profiles) targets.push_back(p.target);
        // Compares the order too: sections come back in the order of the text, as told before
        // good.
        EXPECT_EQ(targets, c.targets) << c.text;
        if (c.problem.empty()) {
            EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
        } else {
            // Fatal, so that problems[0] is not read from an empty vector.
            ASSERT_EQ(problems.size(), 1u) << c.text << testing::PrintToString(problems);
            EXPECT_TRUE(problems[0].ends_with(c.problem)) << problems[0];
        }
    }
    std::vector<std::string> problems;
    // at() throws if the section was lost, where an index would read past the end.
    const Profile p = parseProfiles(good, problems).at(0);
    EXPECT_EQ(stackTurnOf(p.path), TURN_BLANK_DOWN_TOP_OUT);
    EXPECT_FALSE(p.path.frontsReversed);
    // The case of [twice], where blank sides is down first and up later; false shows that the
    // first was kept. The index counts from the top of the table, so a case added before it has to
    // move it.
    EXPECT_FALSE(parseProfiles(cases[8].text, problems).at(0).path.blankSidesUp);
}

// A file the user edited keeps what they wrote: only the section of the
// printer that changed is written anew.
TEST_F(ProfilesTest, AChangeWritesOneSectionAndKeepsEveryOtherLine) {
    // p is the printer whose section is written anew in each case below; q and t stand for
    // sections that must come through as they were.
    const Profile down{"p", true, {false, false, false, false}};
    const Profile other{"q", true, {true, true, true, false}};
    const Profile told{"t", false, {}};
    const std::string downLines =
        "blank sides = down\ntop edge = away from the printer\nfronts = in reading order\nbacks = upright\n";
    // Spelled unlike what formatProfiles writes, with no blanks around one equals sign and two
    // before a key. If q were written anew instead of copied, the result would differ from
    // expected.
    const std::string q = "# q\n[q]\nblank sides = up\ntop edge=towards the printer\n  fronts = last to first\n"
                          "backs = upright\n";
    struct Case {
        const char* label;
        std::string text;
        std::vector<Profile> profiles;
        std::string expected;
    };
    // New lines go where the old settings stood, so a comment above or between them keeps its
    // place; with no settings to replace, they go straight under the name. A new section is set
    // off by an empty line, after the last line has been given its newline if it lacked one. New
    // lines take the file's CR LF, and the mark at its start stays. A text of nothing but white
    // space counts as a new file.
    const Case cases[] = {
        {"each setting replaced where it stands",
         q + "\n[p]\nblank sides = up\n# mine\ntop edge = towards the printer\nfronts = last to first\nbacks = upright\n",
         {other, down}, q + "\n[p]\nblank sides = down\n# mine\ntop edge = away from the printer\n"
                           "fronts = in reading order\nbacks = upright\n"},
        {"the tip's note replaced by a learned path", "[p]\n# mine\ncalibrated = no\n\n" + q, {down, other},
         "[p]\n# mine\n" + downLines + "\n" + q},
        {"a section of no settings gets them under its name", "[p]\n# mine\n\n" + q, {down, other},
         "[p]\n" + downLines + "# mine\n\n" + q},
        {"a new section at the end, the last line ended", q.substr(0, q.size() - 1), {other, down},
         q + "\n[p]\n" + downLines},
        {"the line ending and the mark of the file",
         "\xEF\xBB\xBF# mine\r\n\r\n[t]\r\ncalibrated = no\r\n", {told, down},
         "\xEF\xBB\xBF# mine\r\n\r\n[t]\r\ncalibrated = no\r\n\r\n[p]\r\nblank sides = down\r\n"
         "top edge = away from the printer\r\nfronts = in reading order\r\nbacks = upright\r\n"},
        // Dropped as the oldest note of the tip: its blank lines go, a comment stays.
        {"a section taken out", "[t]\ncalibrated = no\n\n# mine\n\n" + q, {other, down},
         "# mine\n\n" + q + "\n[p]\n" + downLines},
        {"a new file", " \n", {down}, formatProfiles({down})},
    };
    for (const Case& c : cases) {
        // The list decides which sections remain, the name which one is written: in "a section
        // taken out" t is in the text but not in the list, so it goes, and p is added in the same
        // call.
        std::string edited = editProfiles(c.text, c.profiles, "p");
        EXPECT_EQ(edited, c.expected) << c.label;
        std::vector<std::string> problems;
        // The edited text also has to be readable, with as many sections as there were profiles;
        // this would catch an expected text that is itself wrong.
        std::vector<Profile> back = parseProfiles(edited, problems);
        EXPECT_TRUE(problems.empty()) << c.label << testing::PrintToString(problems);
        EXPECT_EQ(back.size(), c.profiles.size()) << c.label;
    }
}

TEST_F(ProfilesTest, AFileOfFaultsIsToldInAFewLinesAndTheirCount) {
    std::string text = "[ok]\ncalibrated = no\n";
    for (int i = 0; i < 100000; ++i) text += "junk\n";
    // Many sections are read in a moment; each is looked for among the
    // others once.
    for (int i = 0; i < 100000; ++i) text += "[s" + std::to_string(i) + "]\n";
    // A repeated name, put last so that it is looked for among all the sections before it.
    text += "[s7]\n";
    std::vector<std::string> problems;
    std::vector<Profile> profiles = parseProfiles(text, problems);
    ASSERT_EQ(problems.size(), 6u) << testing::PrintToString(problems);
    EXPECT_TRUE(problems[0].ends_with(", line 3: not a setting (key = value).")) << problems[0];
    EXPECT_TRUE(problems[4].ends_with(", line 7: not a setting (key = value).")) << problems[4];
    EXPECT_EQ(problems[5], "... and 99996 more lines of " + profilesPath() + " are not understood.");
    // The sections [s0] to [s99999]. [ok] is not among them, because of the junk that follows in
    // it.
    EXPECT_EQ(profiles.size(), 100000u);
}

TEST_F(ProfilesTest, TheFileIsMadeForTheUserAloneAndReplacedWhole) {
    std::string error;
    // Set by the fixture's SetUp; std::string cannot be made from the null that getenv gives for a
    // variable that is not set. The copy also serves to put the variable back at the end.
    std::string cfg = std::getenv("XDG_CONFIG_HOME");
    ASSERT_EQ(userConfigDir(error), cfg + "/versalo");
    // Under the umask of a user with a group of their own, as under any.
    mode_t mask = ::umask(002);
    // The result is kept and looked at later, so that the umask, which belongs to the whole
    // process, is put back before an ASSERT can leave the test.
    bool written = writeConfigFile("paper-paths", "one\n", error);
    ::umask(mask);
    ASSERT_TRUE(written) << error;
    struct stat st {};
    ASSERT_EQ(::stat((cfg + "/versalo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((cfg + "/versalo/paper-paths").c_str(), &st), 0);
    // A umask of 002 would turn a requested 0666 into 0664, so 0600 shows that the mode does not
    // rest on the umask. The mask 07777 drops the file type from st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << st.st_mode;
    // A link of the user's own to a file of theirs is written through,
    // link by link: the links stay, and the file gets the text. A link
    // that leads nowhere is replaced.
    writeFile("elsewhere", "keep\n");
    ::unlink((cfg + "/versalo/paper-paths").c_str());
    // This link holds a relative path and the one to it an absolute path, so both kinds have to be
    // followed.
    ASSERT_EQ(::symlink("elsewhere", "second"), 0);
    ASSERT_EQ(::symlink((dir + "/second").c_str(), (cfg + "/versalo/paper-paths").c_str()), 0);
    ASSERT_TRUE(writeConfigFile("paper-paths", "two\n", error)) << error;
    EXPECT_EQ(readFile("elsewhere"), "two\n");
    // lstat looks at the link itself; stat would follow it and report a regular file in either
    // case.
    ASSERT_EQ(::lstat((cfg + "/versalo/paper-paths").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat("second", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat("elsewhere", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << st.st_mode;
    ::unlink((cfg + "/versalo/paper-paths").c_str());
    ASSERT_EQ(::symlink((dir + "/nowhere").c_str(), (cfg + "/versalo/paper-paths").c_str()), 0);
    ASSERT_TRUE(writeConfigFile("paper-paths", "two\n", error)) << error;
    ASSERT_EQ(::lstat((cfg + "/versalo/paper-paths").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_FALSE(fileExists("nowhere"));
    std::string text;
    EXPECT_EQ(readConfigFile("paper-paths", text, error), CONFIG_FOUND) << error;
    EXPECT_EQ(text, "two\n");
    EXPECT_EQ(readConfigFile("missing", text, error), CONFIG_MISSING);
    // Nothing but what this user alone can change is read.
    ::chmod((cfg + "/versalo/paper-paths").c_str(), 0622);
    // 0622 lets the group and others write. The message has to name the command that mends it,
    // with the full path.
    EXPECT_EQ(readConfigFile("paper-paths", text, error), CONFIG_REFUSED);
    EXPECT_NE(error.find("others may change it; it is not read (chmod go-w " + cfg + "/versalo/paper-paths lets it be read)."),
              std::string::npos)
        << error;
    ::chmod((cfg + "/versalo/paper-paths").c_str(), 0644);
    ::chmod((cfg + "/versalo").c_str(), 0777);
    // The file is now 0644, so the refusal comes from the directory's 0777: whoever can write
    // there could put another file in its place. Writing is refused for the same reason.
    EXPECT_EQ(readConfigFile("paper-paths", text, error), CONFIG_REFUSED);
    EXPECT_FALSE(writeConfigFile("paper-paths", "three\n", error));
    ::chmod((cfg + "/versalo").c_str(), 0700);
    // Giving a link to another owner takes root, so this part is skipped for other users.
    if (::getuid() == 0) {
        // A link of another user is not followed, even to this user's file.
        ::unlink((cfg + "/versalo/paper-paths").c_str());
        ASSERT_EQ(::symlink((dir + "/elsewhere").c_str(), (cfg + "/versalo/paper-paths").c_str()), 0);
        // lchown changes the link and not the file it leads to, so the owner of the link is all
        // that can cause the refusal.
        ASSERT_EQ(::lchown((cfg + "/versalo/paper-paths").c_str(), 65534, 65534), 0);
        EXPECT_EQ(readConfigFile("paper-paths", text, error), CONFIG_REFUSED);
        EXPECT_NE(error.find("a link of another user"), std::string::npos) << error;
        // Emptied so that the next search cannot be met by the message of the read.
        error.clear();
        EXPECT_FALSE(writeConfigFile("paper-paths", "four\n", error));
        EXPECT_NE(error.find("a link of another user"), std::string::npos) << error;
        EXPECT_EQ(readFile("elsewhere"), "two\n");
    }
    // XDG_CONFIG_HOME that is not absolute is not used.
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", (dir + "/home/").c_str(), 1);
    // HOME ends in a slash here, and the path must still have a single one before .config.
    EXPECT_EQ(userConfigDir(error), dir + "/home/.config/versalo");
    ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
    // The fixture does not put HOME back, so the test has to. An unset HOME and an empty one are
    // not told apart; both end up unset.
    if (home.empty()) ::unsetenv("HOME");
    else ::setenv("HOME", home.c_str(), 1);
}

} // namespace
