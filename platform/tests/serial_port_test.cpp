// The Linux serial port over a socat pty pair: the line settings termios2 reads back after the
// open, the ioctl requests the backend makes (none touches a modem line), bytes both ways, and
// the open's refusals.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/serial_port.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/zmk_keyboard_simulator.hpp"

namespace orvane::platform {
namespace {

struct SerialPortPty : ::testing::Test {
    void SetUp() override {
        auto started = testing_support::SocatPtyPair::start(dir.path());
        ASSERT_TRUE(started) << started.error().message();
        pair = std::move(*started);
    }
    fakes::TempDir dir;
    std::unique_ptr<testing_support::SocatPtyPair> pair;
};

TEST_F(SerialPortPty, OpensAt12500Baud8N1WithoutAModemLineCall) {
    std::vector<unsigned long> requests;
    auto ports = make_linux_serial_ports({.observe_ioctl = [&](unsigned long r) { requests.push_back(r); }});
    SerialPortSettings settings;
    settings.baud_rate = 12500;
    auto port = ports->open(pair->host_end(), settings);
    ASSERT_TRUE(port) << port.error().description;

    const int probe = ::open(pair->host_end().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    termios2 tio{};
    ASSERT_EQ(::ioctl(probe, TCGETS2, &tio), 0);
    ::close(probe);
    EXPECT_EQ(tio.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
    EXPECT_EQ(tio.c_ospeed, 12500u);
    EXPECT_EQ(tio.c_ispeed, 12500u);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);

    const std::vector<std::uint8_t> frame{0xAB, 0x01, 0xAC, 0xAB, 0xAD};
    ASSERT_TRUE((*port)->write_all(frame));
    ASSERT_TRUE((*port)->flush());
    for (unsigned long modem : {TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC, TIOCMIWAIT})
        EXPECT_EQ(std::ranges::count(requests, modem), 0) << modem;
    EXPECT_EQ(std::ranges::count(requests, TCSETS2), 1);

    // The frame bytes arrive unchanged at the far end, and its answer comes back.
    const int far = ::open(pair->keyboard_end().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(far, 0);
    std::uint8_t got[16] = {};
    const auto n = ::read(far, got, sizeof got);
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + std::max<ssize_t>(n, 0)), frame);
    ASSERT_EQ(::write(far, "\xAD\xAC", 2), 2);
    ::close(far);
    std::uint8_t back[8] = {};
    std::size_t total = 0;
    for (int i = 0; i < 20 && total < 2; ++i) total += (*port)->read(std::span(back + total, 8 - total)).value_or(0);
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(back[0], 0xAD);
    EXPECT_EQ(back[1], 0xAC);
    // Nothing more: a read ends on its time-out with no bytes.
    EXPECT_EQ((*port)->read(back).value_or(99), 0u);
}

TEST_F(SerialPortPty, RefusalsSayWhy) {
    auto ports = make_linux_serial_ports();
    auto first = ports->open(pair->host_end(), {});
    ASSERT_TRUE(first);
    auto busy = ports->open(pair->host_end(), {});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, SerialOpenErrorKind::no_device);
    EXPECT_EQ(busy.error().description, "Device or resource busy");

    auto absent = ports->open((dir.path() / "no-such-port").string(), {});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind, SerialOpenErrorKind::no_device);
    EXPECT_EQ(absent.error().description, "No such file or directory");

    const auto plain = dir.path() / "plain-file";
    { std::ofstream(plain) << "x"; }
    auto not_a_tty = ports->open(plain.string(), {});
    ASSERT_FALSE(not_a_tty);
    EXPECT_EQ(not_a_tty.error().kind, SerialOpenErrorKind::invalid_input);
}

// A port this user may not open names the udev rule that grants access. Root opens everything, so
// the open is made by a child that has given up root.
TEST_F(SerialPortPty, ARefusedOpenNamesTheUdevRule) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    const auto node = std::filesystem::canonical(pair->host_end());
    ASSERT_EQ(::chown(node.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(node.c_str(), 0600), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        auto refused = make_linux_serial_ports()->open(node.string(), {});
        const bool named = !refused && refused.error().kind == SerialOpenErrorKind::no_device &&
                           refused.error().description.starts_with("Permission denied (") &&
                           refused.error().description.find("70-orvane-keyboard.rules") != std::string::npos;
        ::_exit(named ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Only terminals are opened: another device is refused before its open, which alone may act.
TEST(SerialPortKinds, NodesThatAreNoTerminalAreNotOpened) {
    fakes::TempDir sysfs;
    auto ports = make_linux_serial_ports({.sysfs_root = sysfs.path()});
    // /dev/null is a character device of the mem class; with an empty sysfs nothing says tty.
    for (const char* node : {"/dev/null", "/dev/zero"}) {
        auto refused = ports->open(node, {});
        ASSERT_FALSE(refused) << node;
        EXPECT_EQ(refused.error().kind, SerialOpenErrorKind::invalid_input) << node;
        EXPECT_EQ(refused.error().description, "not a serial port") << node;
    }
    // The same device where sysfs calls it a terminal gets as far as the terminal settings.
    std::filesystem::create_directories(sysfs.path() / "class/tty");
    std::filesystem::create_directories(sysfs.path() / "dev/char/1:3");
    std::filesystem::create_directory_symlink(sysfs.path() / "class/tty", sysfs.path() / "dev/char/1:3/subsystem");
    auto past_the_check = ports->open("/dev/null", {});
    ASSERT_FALSE(past_the_check);
    EXPECT_EQ(past_the_check.error().description, "Inappropriate ioctl for device");
}

}  // namespace
}  // namespace orvane::platform
