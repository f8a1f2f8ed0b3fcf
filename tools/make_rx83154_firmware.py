#!/usr/bin/python3
"""Signed RX83154 test firmware: MCUboot images as the keyboard's vendor lays them out (header 512,
load address 0x30000, a protected and an unprotected TLV area with key hash, SHA-256 and an
RSA-2048-PSS signature), and one file per mutation that the image check refuses.

    tools/make_rx83154_firmware.py OUT_DIR [--image-size N] [--version MAJ.MIN.REV+BUILD]
    tools/make_rx83154_firmware.py --single OUT_FILE --key VENDOR_PRIVATE.pem [--image-size N] [--fill BYTE]

The first form makes two fresh keys (the vendor's and an impostor's), writes vendor_public.pem,
vendor_private.pem, impostor_public.pem and, for every case, <case>.bin with <case>.digest (SHA-256
of bytes 0..T-1, where a layout gives one) and <case>.sig (its 256-byte signature entry), and a
cases.json list of {"name", "error"} (error null where the image must pass).
The second form writes one good image signed with the given key.
Uses python3-cryptography (Debian's python3 at /usr/bin/python3).
"""

import argparse
import hashlib
import json
import pathlib
import struct
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa, utils

MAGIC = 0x96F3B83D
LOAD = 0x30000
TLV_INFO = 0x6907


def key_hash(public_key):
    der = public_key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.PKCS1)
    return hashlib.sha256(der).digest()


def sign(private_key, digest):
    return private_key.sign(digest, padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32),
                            utils.Prehashed(hashes.SHA256()))


def tlv(kind, value):
    return struct.pack("<HH", kind, len(value)) + value


def header(image_size, version, protected_size=0, load=LOAD, header_size=512, magic=MAGIC, flags=0):
    major, minor, revision, build = version
    fixed = struct.pack("<IIHHIIBBHI", magic, load, header_size, protected_size, image_size, flags,
                        major, minor, revision, build)
    return fixed + bytes(4) + bytes(512 - 32)


def payload(image_size, fill):
    if fill is None:
        return bytes((i * 7 + 3) & 0xFF for i in range(image_size))
    return bytes([fill]) * image_size


def build(key, image_size=1000, version=(1, 2, 3, 45), protected=b"", entries=None, fill=None, extra=b"",
          total_delta=0, signer=None, hash_key=None, flags=0):
    """The image: header, payload, protected TLVs, then the unprotected area. `entries` turns the
    computed (digest, signature, key hash) into the TLV list; by default key hash, SHA-256, signature."""
    body = header(image_size, version, len(protected), flags=flags) + payload(image_size, fill) + protected
    digest = hashlib.sha256(body).digest()
    signature = sign(signer or key, digest)
    khash = key_hash((hash_key or key).public_key())
    if entries is None:
        entries = lambda d, s, k: [tlv(0x01, k), tlv(0x10, d), tlv(0x20, s)]
    area = b"".join(entries(digest, signature, khash)) + extra
    info = struct.pack("<HH", TLV_INFO, 4 + len(area) + total_delta)
    return body + info + area, digest, signature


def cases(vendor, impostor):
    good, d, s = build(vendor)
    out = {"good": (good, d, s, None)}

    def add(name, error, data, digest=None, signature=None):
        out[name] = (data, digest, signature, error)

    img, d, s = build(vendor, protected=tlv(0x50, b"\x01\x02\x03\x04") + tlv(0x51, bytes(8)))
    add("protected_area", None, img, d, s)
    img, d, s = build(vendor, version=(0, 12, 300, 7))
    add("version_0_12_300_7", None, img, d, s)
    add("short_31", "firmware file is shorter than the MCUboot header", good[:31])
    add("bad_magic_32", "MCUboot magic does not match", b"\x00" * 32)
    add("wrapped", "MCUboot magic does not match", b"WRAP" + good)
    bad = bytearray(good)
    bad[8:10] = struct.pack("<H", 1024)
    add("header_1024", "firmware layout is not compatible with RX83154", bytes(bad))
    bad = bytearray(good)
    bad[4:8] = struct.pack("<I", 0x40000)
    add("load_0x40000", "firmware layout is not compatible with RX83154", bytes(bad))
    bad = bytearray(good)
    bad[12:16] = struct.pack("<I", 0)
    add("image_size_zero", "MCUboot image size is zero", bytes(bad))
    bad = bytearray(good)
    bad[12:16] = struct.pack("<I", 0xFFFFFFFF)
    add("image_size_huge", "MCUboot image length exceeds the firmware file", bytes(bad))
    bad = bytearray(good)
    bad[512 + 1000:512 + 1002] = struct.pack("<H", 0x6908)
    add("tlv_magic", "MCUboot TLV magic does not match", bytes(bad))
    add("trailing_byte", "MCUboot TLV boundary does not match the file length; wrapper bytes are not allowed",
        good + b"\x00")
    img, d, s = build(vendor, total_delta=-1)
    add("tlv_total_short", "MCUboot TLV boundary does not match the file length; wrapper bytes are not allowed",
        img)
    img, d, s = build(vendor, entries=lambda d, s, k: [])
    add("tlv_info_only", "MCUboot internal SHA-256 validation failed", img)
    img, d, s = build(vendor, entries=lambda d, s, k: [tlv(0x10, bytes(32)), tlv(0x20, s)])
    add("wrong_sha_no_key_hash", "MCUboot internal SHA-256 validation failed", img, d, s)
    img, d, s = build(vendor, entries=lambda d, s, k: [tlv(0x01, k), tlv(0x10, bytes(32)), tlv(0x10, d),
                                                       tlv(0x20, s)])
    add("two_sha_later_right", None, img, d, s)
    img, d, s = build(vendor, entries=lambda d, s, k: [tlv(0x01, k), tlv(0x10, d), tlv(0x10, bytes(32)),
                                                       tlv(0x20, s)])
    add("two_sha_later_wrong", "MCUboot internal SHA-256 validation failed", img, d, s)
    img, d, s = build(vendor, entries=lambda d, s, k: [tlv(0x01, bytes(32)), tlv(0x01, k), tlv(0x10, d),
                                                       tlv(0x20, s)])
    add("two_key_hash_later_right", None, img, d, s)
    img, d, s = build(vendor, entries=lambda d, s, k: [tlv(0x01, k[:31]), tlv(0x10, d), tlv(0x20, s)])
    add("key_hash_31", "firmware signing key does not match the RX83154 vendor key", img, d, s)
    img, d, s = build(vendor, entries=lambda d, s, k: [tlv(0x01, k), tlv(0x0110, d), tlv(0x20, s)])
    add("sha_type_0x0110", None, img, d, s)
    img, d, s = build(vendor, entries=lambda d, s, k: [tlv(0x01, k), tlv(0x10, d), tlv(0x20, s[:255])])
    add("signature_255", "firmware is missing the RSA-2048-PSS signature TLV", img, d, s)
    img, d, s = build(vendor, entries=lambda d, s, k: [tlv(0x01, k), tlv(0x10, d), tlv(0x20, s),
                                                       tlv(0x20, s[:255])])
    add("signature_256_then_255", None, img, d, s)
    img, d, s = build(vendor, entries=lambda d, s, k: [tlv(0x01, k), tlv(0x10, d)])
    add("no_signature", "firmware is missing the RSA-2048-PSS signature TLV", img, d, s)
    img, d, s = build(vendor, extra=b"\x10\x00")
    add("entry_header_truncated", "MCUboot TLV entry header is truncated", img, d, s)
    img, d, s = build(vendor, extra=struct.pack("<HH", 0x30, 8) + b"\x00\x00")
    add("entry_exceeds", "MCUboot TLV entry exceeds its declared boundary", img, d, s)
    img, d, s = build(vendor, signer=impostor, hash_key=impostor)
    add("other_key", "firmware signing key does not match the RX83154 vendor key", img, d, s)
    img, d, s = build(vendor, signer=impostor, hash_key=vendor)
    add("forged_copied_key_hash", "firmware RSA-2048-PSS signature does not verify with the RX83154 vendor key",
        img, d, s)
    flipped = bytearray(good)
    flipped[-1] ^= 0x01
    add("signature_bit_flipped",
        "firmware RSA-2048-PSS signature does not verify with the RX83154 vendor key", bytes(flipped), d,
        bytes(flipped[-256:]))
    # A signature made over a different digest, in an image whose own hash is right.
    other_digest = hashlib.sha256(b"another image").digest()
    img, d, s = build(vendor, entries=lambda d, s, k: [tlv(0x01, k), tlv(0x10, d),
                                                       tlv(0x20, sign(vendor, other_digest))])
    add("signature_of_other_digest",
        "firmware RSA-2048-PSS signature does not verify with the RX83154 vendor key", img, d,
        img[-256:])
    return out


def write_pem(path, key, private):
    if private:
        data = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                 serialization.NoEncryption())
    else:
        data = key.public_key().public_bytes(serialization.Encoding.PEM,
                                             serialization.PublicFormat.SubjectPublicKeyInfo)
    path.write_bytes(data)


def parse_version(text):
    base, build_number = text.split("+")
    major, minor, revision = (int(x) for x in base.split("."))
    return major, minor, revision, int(build_number)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out", nargs="?")
    parser.add_argument("--single")
    parser.add_argument("--key")
    parser.add_argument("--image-size", type=int, default=1000)
    parser.add_argument("--version", default="1.2.3+45")
    parser.add_argument("--fill", type=int)
    args = parser.parse_args()
    if args.single:
        key = serialization.load_pem_private_key(pathlib.Path(args.key).read_bytes(), None)
        image, _, _ = build(key, image_size=args.image_size, version=parse_version(args.version), fill=args.fill)
        pathlib.Path(args.single).write_bytes(image)
        return 0
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    vendor = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    impostor = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    write_pem(out / "vendor_public.pem", vendor, False)
    write_pem(out / "vendor_private.pem", vendor, True)
    write_pem(out / "impostor_public.pem", impostor, False)
    listing = []
    for name, (data, digest, signature, error) in cases(vendor, impostor).items():
        (out / f"{name}.bin").write_bytes(data)
        if digest is not None and signature is not None and len(signature) == 256:
            (out / f"{name}.digest").write_bytes(digest)
            (out / f"{name}.sig").write_bytes(signature)
        listing.append({"name": name, "error": error})
    (out / "cases.json").write_text(json.dumps(listing, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
