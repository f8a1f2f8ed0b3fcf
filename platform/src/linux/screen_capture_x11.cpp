// Screen pixels from the root window: through shared memory (MIT-SHM) when the server offers it,
// else through XGetImage.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/log.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/screen_capture.hpp"
#include "x11_connection.hpp"

namespace orvane::platform {
namespace {

// One colour channel of a visual, which turns a raw pixel into an 8-bit value. The bit count is
// used as a width, so the mask's set bits must be adjacent.
struct Channel {
    unsigned long mask = 0;
    int shift = 0;
    int bits = 0;

    // Mask 0xf800 gives shift 11 and bits 5. A zero mask gets shift 0 explicitly, as countr_zero
    // would return the full type width, and shifting by that is undefined.
    explicit Channel(unsigned long m) : mask(m), shift(m ? std::countr_zero(m) : 0), bits(std::popcount(m)) {}
    std::uint8_t of(unsigned long pixel) const {
        if (bits == 0) return 0;
        const unsigned long value = (pixel & mask) >> shift;
        // Wide channels keep their top bits: with 10 bits, 1023 >> 2 is 255.
        if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
        // Spread a narrow channel over 0..255.
        return static_cast<std::uint8_t>(value * 255 / ((1ul << bits) - 1));
    }
};

// Copies `image` (w x h) into `out` (row stride `out_width` pixels) at (dx, dy), as RGBA with
// alpha 255, by the visual's masks.
void convert(XImage* image, const Visual* visual, std::uint8_t* out, std::uint32_t out_width, int dx, int dy) {
    const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
    // In this layout the bytes lie in memory as blue, green, red, unused, so rows can be reordered
    // bytewise without an XGetPixel call per pixel. Other depths, byte orders or masks take the
    // slower loop below.
    const bool common = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && visual->red_mask == 0xff0000 &&
                        visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
    for (int row = 0; row < image->height; ++row) {
        // With out_width 300, dx 100 and dy 0, row 0 starts at byte 400. The caller must have
        // clipped the image so that dx + width stays within out_width.
        std::uint8_t* to = out + (std::size_t(dy + row) * out_width + std::size_t(dx)) * 4;
        if (common) {
            const auto* from =
                reinterpret_cast<const std::uint8_t*>(image->data) + std::size_t(row) * image->bytes_per_line;
            for (int col = 0; col < image->width; ++col, from += 4, to += 4) {
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
                to[3] = 255;
            }
            continue;
        }
        for (int col = 0; col < image->width; ++col, to += 4) {
            const unsigned long pixel = XGetPixel(image, col, row);
            to[0] = red.of(pixel);
            to[1] = green.of(pixel);
            to[2] = blue.of(pixel);
            to[3] = 255;
        }
    }
}

// Captures root window regions over a lazily opened connection. Public methods lock the display's
// mutex, and those that talk to the server go through connection() first, so shared-memory state
// from a replaced connection is dropped before it is used. A failed shared-memory attempt falls
// through to XGetImage within the same capture.
class X11ScreenCapture final : public ScreenCapture {
public:
    X11ScreenCapture(std::string display, CaptureTransport transport)
        : display_(std::move(display)), plain_only_(transport == CaptureTransport::PlainRequests) {}
    ~X11ScreenCapture() override {
        std::lock_guard lock(display_.mutex());
        if (bound_display_) release_shm(bound_display_);
    }

    Result<ScreenRect> screen_bounds() override {
        std::lock_guard lock(display_.mutex());
        Display* display = ORVANE_TRY(connection());
        const int screen = DefaultScreen(display);
        return ScreenRect{0, 0, static_cast<std::uint32_t>(DisplayWidth(display, screen)),
                          static_cast<std::uint32_t>(DisplayHeight(display, screen))};
    }

    Result<RgbaPixels> capture(const ScreenRect& rect) override {
        if (rect.width == 0 || rect.height == 0) return fail("region bounds are empty");
        std::lock_guard lock(display_.mutex());
        Display* display = ORVANE_TRY(connection());
        const int screen = DefaultScreen(display);
        const std::int64_t screen_width = DisplayWidth(display, screen);
        const std::int64_t screen_height = DisplayHeight(display, screen);
        RgbaPixels out{rect.width, rect.height, {}};
        // Widened before multiplying, so the product is not computed in 32 bits.
        const std::size_t bytes = std::size_t{rect.width} * rect.height * 4;
        out.pixels.resize(bytes);
        // Off the screen: opaque black.
        for (std::size_t i = 3; i < bytes; i += 4) out.pixels[i] = 255;
        // Clips in 64 bits, so x + width cannot overflow. On a 1920 wide screen, x = -100 with
        // width 300 gives left 0, right 200, a copy width of 200 and dx 100; the first 100 columns
        // stay black.
        const std::int64_t left = std::max<std::int64_t>(rect.x, 0);
        const std::int64_t top = std::max<std::int64_t>(rect.y, 0);
        const std::int64_t right = std::min<std::int64_t>(std::int64_t{rect.x} + rect.width, screen_width);
        const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{rect.y} + rect.height, screen_height);
        // A region wholly off the screen is a success with black pixels, not an error.
        if (right <= left || bottom <= top) return out;
        const int width = static_cast<int>(right - left);
        const int height = static_cast<int>(bottom - top);
        Visual* visual = DefaultVisual(display, screen);
        const Window root = RootWindow(display, screen);
        const int dx = static_cast<int>(left - rect.x);
        const int dy = static_cast<int>(top - rect.y);
        if (XImage* image = shm_image(display, width, height)) {
            // Drops errors left by earlier requests, so that the check after the request does not
            // blame this one for them.
            x11::clear_errors(display);
            const Bool got =
                XShmGetImage(display, root, image, static_cast<int>(left), static_cast<int>(top), AllPlanes);
            // take_errors comes first in the condition so that it runs even when the request
            // itself returned false.
            if (!x11::take_errors(display) && got) {
                convert(image, visual, out.pixels.data(), rect.width, dx, dy);
                return out;
            }
            release_shm(display);
            // Holds until connection() sees a different display, so later captures go straight to
            // XGetImage.
            shm_refused_ = true;
            log::write(log::Level::warn, "platform::screen_capture",
                       "shared-memory capture failed; using plain image requests");
        }
        if (x11::is_lost(display)) return fail(x11::kNoDisplay);
        x11::clear_errors(display);
        XImage* image = XGetImage(display, root, static_cast<int>(left), static_cast<int>(top),
                                  static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
        x11::take_errors(display);
        if (!image) return fail(x11::is_lost(display) ? x11::kNoDisplay : "XGetImage returned no pixels");
        convert(image, visual, out.pixels.data(), rect.width, dx, dy);
        // Xlib allocated these pixels, so destroying the image frees them too, unlike the
        // shared-memory images, whose data is nulled first.
        XDestroyImage(image);
        return out;
    }

    void release_buffers() override {
        std::lock_guard lock(display_.mutex());
        // Uses the connection already bound and opens none. The next capture builds a new segment,
        // because release_shm sets the size to 0.
        if (bound_display_ && (image_ || info_.shmaddr)) release_shm(bound_display_);
    }

private:
    // With the mutex held. A connection opened again drops what was attached to the old one.
    Result<Display*> connection() {
        Display* display = ORVANE_TRY(display_.get());
        // Also true on the first call, since bound_display_ starts null; that is how plain_only_
        // reaches shm_refused_ before any capture.
        if (display != bound_display_) {
            forget_shm();
            bound_display_ = display;
        }
        return display;
    }

    // A shared-memory image of exactly width x height, reusing the segment while it is big
    // enough; nullptr when shared memory cannot be used.
    XImage* shm_image(Display* display, int width, int height) {
        if (shm_refused_) return nullptr;
        if (!shm_checked_) {
            shm_checked_ = true;
            if (!XShmQueryExtension(display)) {
                shm_refused_ = true;
                return nullptr;
            }
        }
        const int screen = DefaultScreen(display);
        // Four bytes a pixel covers depths stored in up to 32 bits; the real row stride is checked
        // once the image exists.
        const std::size_t needed = std::size_t(width) * std::size_t(height) * 4;
        if (image_ && (image_->width != width || image_->height != height)) {
            // XDestroyImage frees the data pointer, and this one points into the segment, which
            // malloc did not provide.
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
        // After a 200x100 capture (80000 bytes), a 100x100 one needs 40000 and keeps the segment;
        // only the image header is rebuilt.
        if (segment_size_ < needed) {
            release_shm(display);
            info_ = {};
            info_.shmid = shmget(IPC_PRIVATE, needed, IPC_CREAT | 0600);
            if (info_.shmid < 0) {
                shm_refused_ = true;
                return nullptr;
            }
            info_.shmaddr = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
            // Done before the shmat result is checked, so a failed attach leaves no segment
            // behind. Linux still lets the server attach by id to a segment marked this way.
            shmctl(info_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
            // shmat signals failure with -1, not null. It is turned into null because the rest of
            // the class reads a null shmaddr as nothing attached.
            if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
                info_.shmaddr = nullptr;
                shm_refused_ = true;
                return nullptr;
            }
            // The server writes the captured pixels into the segment, so it needs write access.
            info_.readOnly = False;
            x11::clear_errors(display);
            const Bool attached = XShmAttach(display, &info_);
            if (x11::take_errors(display) || !attached) {
                shmdt(info_.shmaddr);
                info_.shmaddr = nullptr;
                shm_refused_ = true;
                return nullptr;
            }
            segment_size_ = needed;
        }
        if (!image_) {
            image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                     nullptr, &info_, static_cast<unsigned>(width), static_cast<unsigned>(height));
            // Keeps the server from writing past the segment if rows are padded beyond the
            // estimate. Shared memory is not marked refused here, so only this capture falls back.
            if (!image_ || std::size_t(image_->bytes_per_line) * std::size_t(height) > segment_size_) {
                if (image_) {
                    XDestroyImage(image_);
                    image_ = nullptr;
                }
                return nullptr;
            }
            image_->data = info_.shmaddr;
        }
        return image_;
    }

    // Ends with no image, no attachment and size 0, but leaves shm_refused_ as it was. Calling it
    // with nothing held is harmless.
    void release_shm(Display* display) {
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
        if (info_.shmaddr) {
            // A lost connection can carry no detach request; the local mapping is still removed
            // below.
            if (!x11::is_lost(display)) {
                XShmDetach(display, &info_);
                XSync(display, False);
            }
            shmdt(info_.shmaddr);
            info_.shmaddr = nullptr;
        }
        segment_size_ = 0;
    }

    // The connection was opened again: what was attached to the old one is gone with it.
    void forget_shm() {
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
        // Only the local side is unmapped: no XShmDetach, since the display it was attached
        // through is no longer the current one.
        if (info_.shmaddr) shmdt(info_.shmaddr);
        info_.shmaddr = nullptr;
        segment_size_ = 0;
        // The new server may differ, so the extension is queried again and an earlier refusal is
        // forgotten, unless plain requests were asked for.
        shm_checked_ = false;
        shm_refused_ = plain_only_;
    }

    x11::LazyDisplay display_;
    Display* bound_display_ = nullptr;  // the connection the segment belongs to
    // image_ keeps the address of this member, so the image must be destroyed before the segment
    // details are replaced.
    XShmSegmentInfo info_{};
    XImage* image_ = nullptr;
    // Bytes attached, which can exceed what image_ uses; 0 when there is no segment.
    std::size_t segment_size_ = 0;
    bool shm_checked_ = false;
    bool shm_refused_ = false;
    bool plain_only_ = false;
};

}  // namespace

std::unique_ptr<ScreenCapture> make_x11_screen_capture(const std::string& display, CaptureTransport transport) {
    return std::make_unique<X11ScreenCapture>(display, transport);
}

}  // namespace orvane::platform
