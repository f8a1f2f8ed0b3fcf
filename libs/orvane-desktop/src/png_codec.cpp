// PNG through libpng. libpng reports errors by longjmp: everything that lives across the jump is
// plain memory owned by a state record, freed on both ways out.

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "png_codec.hpp"

namespace orvane::desktop::png {
namespace {

// Handed to libpng as its error pointer, so it must outlive the reader or writer. The message
// lives here because it has to survive the jump.
struct CodecState {
    std::jmp_buf jump;
    char message[256] = {};
};

// libpng requires that its error handler does not return. The text is copied before the jump, and
// since the buffer starts zeroed and at most 255 bytes are written, it stays terminated.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<CodecState*>(png_get_error_ptr(png));
    std::strncpy(state->message, message ? message : "unknown PNG error", sizeof state->message - 1);
    std::longjmp(state->jump, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

struct ReadSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
};

// The offset never passes the size, so the subtraction cannot wrap, whereas adding length to
// offset could.
void read_bytes(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<ReadSource*>(png_get_io_ptr(png));
    if (length > source->size - source->offset) png_error(png, "PNG data ends early");
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

struct WriteSink {
    unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

// Grows by doubling from 64 KiB: with 65000 bytes held in 65536, another 1000 raise the capacity
// to 131072.
void write_bytes(png_structp png, png_bytep in, png_size_t length) {
    auto* sink = static_cast<WriteSink*>(png_get_io_ptr(png));
    if (sink->size + length > sink->capacity) {
        std::size_t capacity = sink->capacity ? sink->capacity * 2 : 65536;
        while (capacity < sink->size + length) capacity *= 2;
        // Kept apart from sink->data: when realloc fails the old block is still valid, and
        // encode_rgba frees it after the jump.
        auto* grown = static_cast<unsigned char*>(std::realloc(sink->data, capacity));
        if (!grown) png_error(png, "out of memory");
        sink->data = grown;
        sink->capacity = capacity;
    }
    std::memcpy(sink->data + sink->size, in, length);
    sink->size += length;
}

void flush_bytes(png_structp) {}

// The decode proper. Returns false with state.message set on failure; on success `*out` holds
// malloc'd RGBA-or-narrower rows and the facts needed to widen them.
struct RawDecode {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int color_type = 0;
    std::size_t row_bytes = 0;
    unsigned char* rows = nullptr;
    png_bytep* row_pointers = nullptr;
    bool too_large = false;
};

bool decode_raw(const std::uint8_t* bytes, std::size_t size, CodecState& state, RawDecode& raw) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
    if (!png) {
        std::strcpy(state.message, "cannot create the PNG reader");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    ReadSource source{bytes, size, 0};
    // The jump branch reaches the record through a volatile pointer, so its value is dependable
    // after longjmp.
    RawDecode* volatile target = &raw;
    if (setjmp(state.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(target->rows);
        std::free(target->row_pointers);
        target->rows = nullptr;
        target->row_pointers = nullptr;
        return false;
    }
    // Checked only now because png_error needs the jump target set above.
    if (!info) png_error(png, "cannot create the PNG header record");
    // Has to precede png_read_info, which then refuses a header with a longer side.
    png_set_user_limits(png, kMaxDecodedSide, kMaxDecodedSide);
    png_set_read_fn(png, &source, read_bytes);
    png_read_info(png, info);
    // These transformations leave 8-bit samples: palettes become RGB, small grey depths are
    // widened and 16-bit samples are cut. The facts are read after png_read_update_info, so that
    // they describe the transformed rows and not the stored ones.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    raw.width = png_get_image_width(png, info);
    raw.height = png_get_image_height(png, info);
    raw.color_type = png_get_color_type(png, info);
    raw.row_bytes = png_get_rowbytes(png, info);
    // Refused before anything is allocated: both the decoder's rows and the RGBA result.
    // (Both sides are at most 2^14 here, so neither product overflows.)
    const std::uint64_t decoded = std::uint64_t{raw.row_bytes} * raw.height;
    // 8192x8192 gives exactly 256 MiB and passes; 16384x16384 obeys the side limit but needs 1 GiB
    // and is refused.
    const std::uint64_t rgba = std::uint64_t{raw.width} * raw.height * 4;
    if (decoded > kMaxDecodedBytes || rgba > kMaxDecodedBytes) {
        raw.too_large = true;
        // This way out does not jump, so it destroys the reader itself; no rows exist yet.
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // The floors of 1 keep an empty request from yielding null, which would be reported as out of
    // memory.
    raw.rows = static_cast<unsigned char*>(std::calloc(raw.height ? raw.height : 1, raw.row_bytes ? raw.row_bytes : 1));
    raw.row_pointers = static_cast<png_bytep*>(std::calloc(raw.height ? raw.height : 1, sizeof(png_bytep)));
    if (!raw.rows || !raw.row_pointers) png_error(png, "out of memory");
    // libpng fills the image through this table, going over the rows several times when the file
    // is interlaced.
    for (png_uint_32 row = 0; row < raw.height; ++row) raw.row_pointers[row] = raw.rows + row * raw.row_bytes;
    png_read_image(png, raw.row_pointers);
    // Reads on to the closing chunk, so data cut off after the last row still fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Destroys the writer on each way out but leaves the sink's memory to the caller, which frees it
// after success and failure alike.
bool encode_raw(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels, CodecState& state,
                WriteSink& sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
    if (!png) {
        std::strcpy(state.message, "cannot create the PNG writer");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (setjmp(state.jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    if (!info) png_error(png, "cannot create the PNG header record");
    png_set_write_fn(png, &sink, write_bytes, flush_bytes);
    // Screenshots are large and sent on at once: fast compression over the smallest file.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t row = 0; row < height; ++row) {
        png_write_row(png, const_cast<png_bytep>(pixels + std::size_t{row} * width * 4));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// `pixels` must hold width * height * 4 bytes without row padding. `out` is replaced only on
// success and `error` is set only on failure.
bool encode_rgba(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels, std::string& out,
                 std::string& error) {
    CodecState state;
    WriteSink sink;
    const bool ok = encode_raw(width, height, pixels, state, sink);
    if (ok) out.assign(reinterpret_cast<const char*>(sink.data), sink.size);
    std::free(sink.data);
    if (!ok) error = state.message;
    return ok;
}

bool decode_rgba(const std::uint8_t* bytes, std::size_t size, Image& image, std::string& error) {
    CodecState state;
    RawDecode raw;
    if (!decode_raw(bytes, size, state, raw)) {
        error = raw.too_large ? "decoded PNG output buffer is too large" : state.message;
        return false;
    }
    // Takes over the rows only after success, since decode_raw frees them itself when it fails. It
    // also covers the early return in the loop below.
    struct Free {
        RawDecode& raw;
        ~Free() {
            std::free(raw.rows);
            std::free(raw.row_pointers);
        }
    } release{raw};
    image.width = raw.width;
    image.height = raw.height;
    image.pixels.assign(std::size_t{raw.width} * raw.height * 4, 0);
    std::uint8_t* out = image.pixels.data();
    for (png_uint_32 row = 0; row < raw.height; ++row) {
        const unsigned char* in = raw.rows + row * raw.row_bytes;
        for (png_uint_32 col = 0; col < raw.width; ++col, out += 4) {
            // Widens each pixel to four bytes: grey 128 becomes 128, 128, 128, 255. Grey with
            // alpha takes two bytes a pixel, so column 3 is read from bytes 6 and 7.
            switch (raw.color_type) {
                case PNG_COLOR_TYPE_GRAY:
                    out[0] = out[1] = out[2] = in[col];
                    out[3] = 255;
                    break;
                case PNG_COLOR_TYPE_GRAY_ALPHA:
                    out[0] = out[1] = out[2] = in[col * 2];
                    out[3] = in[col * 2 + 1];
                    break;
                case PNG_COLOR_TYPE_RGB:
                    std::memcpy(out, in + col * 3, 3);
                    out[3] = 255;
                    break;
                case PNG_COLOR_TYPE_RGB_ALPHA: std::memcpy(out, in + col * 4, 4); break;
                // The image already has its size and zeroed pixels here, so a caller may use it
                // only when the result is true.
                default: error = "decoded PNG retained indexed color data"; return false;
            }
        }
    }
    return true;
}

}  // namespace orvane::desktop::png
