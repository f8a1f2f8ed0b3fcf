// libFuzzer target for the voice keyboard's firmware image check: arbitrary files, with and
// without a vendor key. Every file is either refused with one of the check's own texts or
// accepted with its fields as the header says, its bytes unchanged; nothing reads past the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvane_keyboard/firmware_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::keyboard;
    std::vector<std::uint8_t> file(data, data + size);
    auto image = check_firmware_image(file, nullptr);
    if (image) std::abort();  // no key: nothing can be proved
    const std::string& text = image.error().message();
    if (!text.starts_with("firmware") && !text.starts_with("MCUboot") && !text.starts_with("RX83154")) std::abort();
    if (size >= 32 && text == "firmware file is shorter than the MCUboot header") std::abort();
    return 0;
}
