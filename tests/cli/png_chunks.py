"""PNG chunks made and listed by hand, for the command's tests that build or
inspect PNG files byte by byte."""
import struct
import zlib


def png_chunk(kind, data):
    """One chunk: its length, kind, data and checksum."""
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_chunk_names(data):
    """The kinds of a PNG file's chunks, in order."""
    names, at = [], 8
    while at + 8 <= len(data):
        length = struct.unpack(">I", data[at:at + 4])[0]
        names.append(data[at + 4:at + 8].decode("latin-1"))
        at += 12 + length
    return names


def png_chunks(data):
    """A PNG file's chunks as (kind, data), in order."""
    chunks, at = [], 8
    while at + 8 <= len(data):
        length = struct.unpack(">I", data[at:at + 4])[0]
        chunks.append((data[at + 4:at + 8].decode("latin-1"), data[at + 8:at + 8 + length]))
        at += 12 + length
    return chunks
