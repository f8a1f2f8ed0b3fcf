#include "orvane_keyboard/firmware_image.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>

namespace orvane::keyboard {

namespace {

constexpr std::uint32_t kMcubootMagic = 0x96F3B83D;
constexpr std::uint32_t kRx83154LoadAddress = 0x30000;
constexpr std::uint16_t kRx83154HeaderSize = 512;
constexpr std::uint16_t kTlvInfoMagic = 0x6907;
constexpr std::uint8_t kTlvKeyHash = 0x01;
constexpr std::uint8_t kTlvSha256 = 0x10;
constexpr std::uint8_t kTlvRsa2048Pss = 0x20;
constexpr std::size_t kRsa2048SignatureBytes = 256;

// Little-endian fields, each read with its bounds tested.
class ImageReader {
public:
    explicit ImageReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    Result<std::uint16_t> u16(std::uint64_t offset) const {
        if (offset + 2 > bytes_.size()) return truncated(offset);
        return static_cast<std::uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
    }
    Result<std::uint32_t> u32(std::uint64_t offset) const {
        if (offset + 4 > bytes_.size()) return truncated(offset);
        return static_cast<std::uint32_t>(bytes_[offset]) | static_cast<std::uint32_t>(bytes_[offset + 1]) << 8 |
               static_cast<std::uint32_t>(bytes_[offset + 2]) << 16 |
               static_cast<std::uint32_t>(bytes_[offset + 3]) << 24;
    }

private:
    static std::unexpected<Error> truncated(std::uint64_t offset) {
        return fail("firmware field at " + std::to_string(offset) + " is truncated");
    }
    std::span<const std::uint8_t> bytes_;
};

struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpPkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct EvpMdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The SHA-256 of the first `covered` bytes and of the whole file in one pass over the bytes.
struct ImageDigests {
    std::array<std::uint8_t, 32> covered{};
    std::array<std::uint8_t, 32> whole{};
};
ImageDigests image_digests(std::span<const std::uint8_t> bytes, std::size_t covered) {
    ImageDigests out;
    std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> ctx(EVP_MD_CTX_new());
    std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> rest(EVP_MD_CTX_new());
    unsigned int length = 0;
    if (!ctx || !rest || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), covered) != 1 || EVP_MD_CTX_copy_ex(rest.get(), ctx.get()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out.covered.data(), &length) != 1 ||
        EVP_DigestUpdate(rest.get(), bytes.data() + covered, bytes.size() - covered) != 1 ||
        EVP_DigestFinal_ex(rest.get(), out.whole.data(), &length) != 1)
        fatal("SHA-256 of a firmware image failed");
    return out;
}

}  // namespace

std::array<std::uint8_t, 32> sha256_of(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt per call.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto step = static_cast<uInt>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        crc = ::crc32(crc, bytes.data() + done, step);
        done += step;
    }
    return static_cast<std::uint32_t>(crc);
}

struct FirmwareSigningKey::Key {
    std::unique_ptr<EVP_PKEY, EvpPkeyFree> pkey;
};

FirmwareSigningKey::FirmwareSigningKey(std::unique_ptr<Key> key, std::string hash)
    : key_(std::move(key)), key_hash_hex_(std::move(hash)) {}
FirmwareSigningKey::~FirmwareSigningKey() = default;
FirmwareSigningKey::FirmwareSigningKey(FirmwareSigningKey&&) noexcept = default;
FirmwareSigningKey& FirmwareSigningKey::operator=(FirmwareSigningKey&&) noexcept = default;

Result<FirmwareSigningKey> FirmwareSigningKey::from_pem(std::string_view pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return fail("RX83154 firmware vendor key cannot be read");
    std::unique_ptr<EVP_PKEY, EvpPkeyFree> pkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!pkey) return fail("RX83154 firmware vendor key is not a PEM public key");
    if (EVP_PKEY_base_id(pkey.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(pkey.get()) != 2048)
        return fail("RX83154 firmware vendor key is not an RSA-2048 key");
    // The PKCS#1 RSAPublicKey DER form, which is what MCUboot hashes into its key-hash TLV.
    unsigned char* der = nullptr;
    const int der_length = i2d_PublicKey(pkey.get(), &der);
    if (der_length <= 0) return fail("RX83154 firmware vendor key cannot be encoded");
    const auto digest = sha256_of(std::span<const std::uint8_t>(der, static_cast<std::size_t>(der_length)));
    OPENSSL_free(der);
    auto key = std::make_unique<Key>();
    key->pkey = std::move(pkey);
    return FirmwareSigningKey(std::move(key), hex_lower(digest));
}

bool FirmwareSigningKey::verifies(std::span<const std::uint8_t, 32> digest,
                                  std::span<const std::uint8_t> signature) const {
    std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree> ctx(EVP_PKEY_CTX_new(key_->pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), 32) != 1)
        return false;
    return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

Result<McubootFirmwareImage> check_firmware_image(std::vector<std::uint8_t> file,
                                                  const FirmwareSigningKey* vendor_key) {
    const ImageReader read(file);
    const std::uint64_t length = file.size();
    if (length < 32) return fail("firmware file is shorter than the MCUboot header");
    if (ORVANE_TRY(read.u32(0)) != kMcubootMagic) return fail("MCUboot magic does not match");
    const std::uint32_t load_address = ORVANE_TRY(read.u32(4));
    const std::uint16_t header_size = ORVANE_TRY(read.u16(8));
    if (load_address != kRx83154LoadAddress || header_size != kRx83154HeaderSize)
        return fail("firmware layout is not compatible with RX83154");
    const std::uint16_t protected_tlv_size = ORVANE_TRY(read.u16(10));
    const std::uint32_t image_size = ORVANE_TRY(read.u32(12));
    if (image_size == 0) return fail("MCUboot image size is zero");
    // 64-bit sums: a huge image size cannot wrap past the file length.
    const std::uint64_t tlv_start = std::uint64_t{kRx83154HeaderSize} + image_size + protected_tlv_size;
    if (tlv_start + 4 > length) return fail("MCUboot image length exceeds the firmware file");
    if (ORVANE_TRY(read.u16(tlv_start)) != kTlvInfoMagic) return fail("MCUboot TLV magic does not match");
    const std::uint16_t total = ORVANE_TRY(read.u16(tlv_start + 2));
    if (total < 4 || tlv_start + total != length)
        return fail("MCUboot TLV boundary does not match the file length; wrapper bytes are not allowed");

    std::optional<std::span<const std::uint8_t>> key_hash;
    std::optional<std::span<const std::uint8_t>> image_hash;
    std::optional<std::span<const std::uint8_t>> signature;
    const std::span<const std::uint8_t> bytes(file);
    for (std::uint64_t p = tlv_start + 4; p < length;) {
        if (p + 4 > length) return fail("MCUboot TLV entry header is truncated");
        // Only the low byte of the 16-bit type names the kind.
        const std::uint8_t kind = file[p];
        const std::uint16_t value_length = ORVANE_TRY(read.u16(p + 2));
        const std::uint64_t next = p + 4 + value_length;
        if (next > length) return fail("MCUboot TLV entry exceeds its declared boundary");
        const auto value = bytes.subspan(p + 4, value_length);
        if (kind == kTlvKeyHash && value_length == 32) key_hash = value;
        if (kind == kTlvSha256 && value_length == 32) image_hash = value;
        // The last whole signature is the one verified; a shorter entry never clears it.
        if (kind == kTlvRsa2048Pss && value_length == kRsa2048SignatureBytes) signature = value;
        p = next;
    }

    const ImageDigests digests = image_digests(bytes, tlv_start);
    const auto& covered = digests.covered;
    if (!image_hash || !std::ranges::equal(*image_hash, covered))
        return fail("MCUboot internal SHA-256 validation failed");
    if (!vendor_key) return fail(std::string(firmware_vendor_key_missing_text));
    if (!key_hash || hex_lower(*key_hash) != vendor_key->key_hash_hex())
        return fail("firmware signing key does not match the RX83154 vendor key");
    if (!signature) return fail("firmware is missing the RSA-2048-PSS signature TLV");
    // A key hash is public: only the signature proves the vendor made this image.
    if (!vendor_key->verifies(covered, *signature))
        return fail("firmware RSA-2048-PSS signature does not verify with the RX83154 vendor key");

    McubootFirmwareImage image;
    image.sha256_hex = hex_lower(digests.whole);
    image.crc32 = crc32_of(bytes);
    image.flags = ORVANE_TRY(read.u32(16));
    image.version.major = file[20];
    image.version.minor = file[21];
    image.version.revision = ORVANE_TRY(read.u16(22));
    image.version.build = ORVANE_TRY(read.u32(24));
    image.load_address = load_address;
    image.image_size = image_size;
    image.header_size = header_size;
    image.protected_tlv_size = protected_tlv_size;
    image.bytes = std::move(file);
    return image;
}

}  // namespace orvane::keyboard
