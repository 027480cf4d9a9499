// Reads and sets a terminal's input and output rates through the kernel's arbitrary-rate interface (kept in a
// file of its own: its header cannot be included together with <termios.h>).
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace qiv_platform_test {

bool ReadTtySpeeds(int fd, std::uint32_t& input, std::uint32_t& output) {
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    input = tio.c_ispeed;
    output = tio.c_ospeed;
    return true;
}

bool SetTtySpeeds(int fd, std::uint32_t baud) {
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = tio.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

}  // namespace qiv_platform_test
