/*
 * Checks how a uid is turned into an account name. Two table tests give plain text to the parsers
 * of the passwd and nsswitch formats, so they need nothing from the machine. The last test uses
 * the machine's real accounts and takes getpwuid_r as the reference.
 */
#include "platform/environment.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace orvane::platform {
namespace {

struct PasswdCase {
    std::string name;
    std::string text;
    unsigned uid;
    std::optional<std::string> expected;
};

TEST(AccountLookup, NameOfAUidInTheLocalAccountFile) {
    const std::string file =
        "root:x:0:0:root:/root:/bin/bash\n"
        "# a comment line\n"
        "+nis-entry\n"
        "bad:x:10x:10::/:/bin/sh\n"
        "empty:x::11::/:/bin/sh\n"
        ":x:12:12::/:/bin/sh\n"
        "jane:x:1000:1000:Jane,,,:/home/jane:/bin/bash\n"
        "jane-again:x:1000:1000::/home/j2:/bin/bash\n"
        "last:x:2000:2000::/home/last:/bin/sh";
    // Uid 10 is asked for because the file has "10x": a parser that stopped at the first letter
    // would wrongly answer "bad". Uid 1000 is listed twice, and the first entry wins.
    const std::vector<PasswdCase> cases = {
        {"first line", file, 0, "root"},
        {"first of two entries for one uid", file, 1000, "jane"},
        {"last line without a newline", file, 2000, "last"},
        {"uid with trailing letters is no uid", file, 10, std::nullopt},
        {"empty uid field", file, 11, std::nullopt},
        {"entry without a name", file, 12, std::nullopt},
        {"uid not listed", file, 3000, std::nullopt},
        {"empty file", "", 0, std::nullopt},
        {"line ending in a carriage return", "win:x:5:5::/:/bin/sh\r\n", 5, "win"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(account_name_in_passwd(c.text, c.uid), c.expected) << c.name;
    }
}

TEST(AccountLookup, LocalFileFirstOnlyWhenNsswitchListsFilesFirstForAccounts) {
    // A # ends the line's content even right after a word, so "files# comment" still lists files,
    // while a line starting with # does not count.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"passwd:         files systemd\ngroup: files\n", true},
        {"passwd:files", true},
        {"  passwd: files [NOTFOUND=return] ldap\n", true},
        {"passwd: files# comment\n", true},
        {"passwd: sss files\n", false},
        {"passwd: compat\n", false},
        {"#passwd: files\npasswd: ldap files\n", false},
        {"group: files\nshadow: files\n", false},
        {"passwd:\n", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(accounts_come_first_from_files(text), expected) << text;
    }
}

// `getent` (the system's own, dynamically linked) answers with the name glibc's lookup in this
// test, a dynamic program, gives, and with nothing for a uid no account has.
TEST(AccountLookup, GetentGivesTheNameServicesOwnAnswer) {
    const uid_t uid = ::geteuid();
    // The strings of the entry point into this buffer, so it has to live as long as found is read.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    ASSERT_EQ(::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found), 0);
    // getpwuid_r returns 0 also when no account matches and shows that only by a null result,
    // hence both checks.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(account_name_from_getent(uid), std::string(found->pw_name));
    EXPECT_EQ(current_user_name(), std::string(found->pw_name));
    // Above 2147483647, so it also shows that the uid is handled as an unsigned number.
    EXPECT_EQ(account_name_from_getent(3999999999u), std::nullopt);
}

}  // namespace
}  // namespace orvane::platform
