#!/usr/bin/python3
# Test images for the image-file QR reader, made with Pillow (Debian:
# python3-pil), a library we did not write:
#   variants SRC OUTDIR   SRC (a PNG from Debian's qrencode) as JPEG, GIF, BMP,
#                         WebP, rotated, scaled down, with mild noise, on a
#                         transparent background
#   combine OUT A B       A and B side by side on one white image
#   bad OUTDIR            hostile or broken files: decompression bombs of each
#                         format, cut files, thousands of frames, garbage
#   large SRC OUT SIDE MODE  SRC scaled up to fill a SIDE x SIDE image in
#                         MODE ("L" or "RGBA"), saved in OUT's format: a
#                         small file that asks for a great many pixels
import os
import random
import struct
import sys
import zlib

from PIL import Image, ImageFilter


def variants(source, folder):
    image = Image.open(source).convert("RGB")
    image.save(os.path.join(folder, "as.jpg"), "JPEG", quality=80)
    image.save(os.path.join(folder, "as.gif"), "GIF")
    image.save(os.path.join(folder, "as.bmp"), "BMP")
    image.save(os.path.join(folder, "as.webp"), "WEBP", quality=80)
    image.convert("L").save(os.path.join(folder, "grey.png"), "PNG")
    white = (255, 255, 255)
    image.rotate(17, resample=Image.BICUBIC, expand=True, fillcolor=white).save(
        os.path.join(folder, "rotated17.png"))
    image.rotate(90, expand=True).save(os.path.join(folder, "rotated90.jpg"), "JPEG", quality=85)
    image.rotate(180).save(os.path.join(folder, "rotated180.webp"), "WEBP", quality=85)
    half = image.resize((image.width * 3 // 4, image.height * 3 // 4), Image.BILINEAR)
    half.save(os.path.join(folder, "scaled.png"))
    # Mild noise: every pixel moved by up to ±40 grey levels, then a light blur.
    noisy = image.copy()
    rng = random.Random(7)
    pixels = noisy.load()
    for y in range(noisy.height):
        for x in range(noisy.width):
            d = rng.randint(-40, 40)
            r, g, b = pixels[x, y]
            pixels[x, y] = tuple(min(255, max(0, c + d)) for c in (r, g, b))
    noisy.filter(ImageFilter.GaussianBlur(0.6)).save(os.path.join(folder, "noise.jpg"), "JPEG", quality=90)
    # Dark modules on a transparent background (its hidden colour black).
    grey = image.convert("L")
    clear = Image.new("RGBA", image.size, (0, 0, 0, 0))
    clear.putalpha(grey.point(lambda v: 255 - v))
    clear.save(os.path.join(folder, "transparent.png"))


def combine(out, first, second):
    a = Image.open(first).convert("RGB")
    b = Image.open(second).convert("RGB")
    canvas = Image.new("RGB", (a.width + b.width + 40, max(a.height, b.height) + 20), (255, 255, 255))
    canvas.paste(a, (10, 10))
    canvas.paste(b, (a.width + 30, 10))
    canvas.save(out)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_bomb(width, height):
    rows = zlib.compressobj(9)
    data = b"".join(rows.compress(b"\0" * (1 + width * 3)) for _ in range(4)) + rows.flush()
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            png_chunk(b"IDAT", data) + png_chunk(b"IEND", b""))


def gif_frames(width, height, frames):
    out = b"GIF89a" + struct.pack("<HH", width, height) + bytes([0x80, 0, 0]) + b"\0\0\0\xff\xff\xff"
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for i in range(frames):
        out += b"\x21\xf9\x04\x00\x01\x00\x00\x00"
        out += b"\x2c" + struct.pack("<HHHH", i % width, 0, 1, 1) + b"\x00" + b"\x02\x02\x44\x01\x00"
    return out + b"\x3b"


def webp_chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def webp_animation(width, height, frames, frame):
    vp8x = bytes([0x02, 0, 0, 0]) + (width - 1).to_bytes(3, "little") + (height - 1).to_bytes(3, "little")
    body = webp_chunk(b"VP8X", vp8x) + webp_chunk(b"ANIM", b"\xff\xff\xff\xff\0\0")
    header = bytes(6) + bytes(3) + bytes(3) + (40).to_bytes(3, "little") + b"\0"
    body += webp_chunk(b"ANMF", header + frame) * frames
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WEBP" + body


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def bad(folder):
    sample = Image.new("RGB", (300, 300), (255, 255, 255))
    for i in range(0, 300, 20):
        sample.paste((0, 0, 0), (i, 0, i + 10, 300))
    encoded = {}
    for fmt, ext in (("PNG", "png"), ("JPEG", "jpg"), ("GIF", "gif"), ("BMP", "bmp"), ("WEBP", "webp")):
        path = os.path.join(folder, "whole." + ext)
        sample.save(path, fmt)
        with open(path, "rb") as f:
            encoded[ext] = f.read()
        write(folder, "cut." + ext, encoded[ext][: len(encoded[ext]) * 2 // 3])
    write(folder, "bomb.png", png_bomb(100000, 100000))
    write(folder, "bomb-wide.png", png_bomb(70000, 10))
    jpeg = bytearray(encoded["jpg"])
    i = 2
    while jpeg[i + 1] not in (0xC0, 0xC2):
        i += 2 + struct.unpack(">H", jpeg[i + 2:i + 4])[0]
    jpeg[i + 5:i + 9] = struct.pack(">HH", 60000, 60000)
    write(folder, "bomb.jpg", bytes(jpeg))
    gif = bytearray(encoded["gif"])
    gif[6:10] = struct.pack("<HH", 65535, 65535)
    write(folder, "bomb.gif", bytes(gif))
    bmp = bytearray(encoded["bmp"])
    bmp[18:26] = struct.pack("<ii", 60000, 60000)
    write(folder, "bomb.bmp", bytes(bmp))
    # A BMP whose info header claims to be 2.5 GB long.
    write(folder, "header.bmp", encoded["bmp"][:14] + struct.pack("<I", 0x99989796) + encoded["bmp"][18:800])
    # A BMP whose palette would hold 3.9 billion colours.
    write(folder, "palette.bmp", encoded["bmp"][:46] + struct.pack("<I", 0xE6E6E6E6) + encoded["bmp"][50:])
    Image.new("L", (8, 8), 255).save(os.path.join(folder, "tiny.webp"), "WEBP", lossless=True)
    with open(os.path.join(folder, "tiny.webp"), "rb") as f:
        webp = bytearray(f.read())
    bits = struct.unpack("<I", webp[21:25])[0]
    webp[21:25] = struct.pack("<I", (bits & ~((1 << 28) - 1)) | 16383 | (16383 << 14))
    write(folder, "bomb.webp", bytes(webp))
    write(folder, "frames.gif", gif_frames(4000, 4000, 5000))
    pixel = os.path.join(folder, "pixel.webp")
    Image.new("L", (1, 1), 0).save(pixel, "WEBP", lossless=True)
    with open(pixel, "rb") as f:
        frame = f.read()[12:]  # its VP8L chunk
    # Three frames on a 10,000 × 10,000 canvas, and 1,500 frames on a small one.
    write(folder, "frames.webp", webp_animation(10000, 10000, 3, frame))
    write(folder, "many-frames.webp", webp_animation(10, 10, 1500, frame))
    write(folder, "garbage.png", b"\x89PNG\r\n\x1a\n" + bytes(random.Random(3).randrange(256) for _ in range(20000)))
    write(folder, "garbage.jpg", b"\xff\xd8\xff" + bytes(random.Random(4).randrange(256) for _ in range(20000)))
    write(folder, "picture.svg", b'<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>')
    write(folder, "picture.tiff", b"II*\0" + bytes(100))
    write(folder, "empty.png", b"")


def large(source, out, side, mode):
    code = Image.open(source).convert("L")
    scaled = code.resize((side * 9 // 10, side * 9 // 10), Image.NEAREST)
    canvas = Image.new("L", (side, side), 255)
    canvas.paste(scaled, (side // 20, side // 20))
    del scaled
    if mode == "RGBA":
        canvas = canvas.convert("RGBA")
    if out.endswith(".webp"):
        canvas.save(out, "WEBP", quality=50, method=0)
    elif out.endswith(".jpg"):
        canvas.save(out, "JPEG", quality=75)
    else:
        canvas.save(out, compress_level=9)


def main():
    command = sys.argv[1]
    if command == "variants":
        variants(sys.argv[2], sys.argv[3])
    elif command == "combine":
        combine(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "bad":
        bad(sys.argv[2])
    elif command == "large":
        large(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
