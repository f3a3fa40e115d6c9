#!/usr/bin/env python3
"""An independent reader and writer of Tunora backup archives, for interoperability tests.

    fbk.py write ARCHIVE [--max-size N] FILE...   zlib chunks, volumes when N is given
    fbk.py extract ARCHIVE DEST                   every file into DEST by its base name;
                                                  prints "name<TAB>size" per entry
"""
import os
import struct
import sys
import time
import zlib

CHUNK = 16384


def dos_date(t):
    lt = time.localtime(t)
    if lt.tm_year < 1980:
        return (1 << 21) | (1 << 16)
    v = ((lt.tm_year - 1980) << 25) | (lt.tm_mon << 21) | (lt.tm_mday << 16) \
        | (lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec // 2)
    return struct.unpack('<i', struct.pack('<I', v))[0]


def unix_time(d):
    d &= 0xFFFFFFFF
    return time.mktime(((d >> 25) + 1980, (d >> 21) & 15, (d >> 16) & 31,
                        (d >> 11) & 31, (d >> 5) & 63, (d & 31) * 2, 0, 0, -1))


def volume_name(archive, n):
    base, ext = os.path.splitext(archive)
    return '%s.%03d' % (base, n)


class Writer:
    def __init__(self, archive, max_size):
        self.archive, self.max_size, self.volume = archive, max_size, 0
        self.out = open(archive, 'wb')
        self.in_volume = 0

    def put(self, data):
        self.out.write(data)

    def int(self, v):
        self.put(struct.pack('<i', v))

    def text(self, s):
        self.int(len(s))
        self.put(s)

    def section(self, data):
        self.put(b'EC2\0')
        pos = 0
        while pos < len(data):
            if self.max_size and self.in_volume and self.out.tell() >= self.max_size - CHUNK - 100:
                self.int(0)
                self.volume += 1
                self.text(b'NEXT:DISK%03d' % self.volume)
                self.out.close()
                self.out = open(volume_name(self.archive, self.volume), 'wb')
                self.in_volume = 0
                self.put(b'EC2\0')
            chunk = data[pos:pos + CHUNK]
            packed = zlib.compress(chunk, 6)
            if len(packed) <= CHUNK:
                self.int(len(packed))
                self.put(packed)
            else:
                self.int(-len(chunk))
                self.put(chunk)
            self.in_volume += 1
            pos += CHUNK
        self.int(0)


def write(archive, files, max_size):
    files = [os.path.abspath(f) for f in files]
    datas = [open(f, 'rb').read() for f in files]
    listing = b''.join(b'%s\t%d=%d\r\n' % (os.fsencode(f), dos_date(os.path.getmtime(f)), len(d))
                       for f, d in zip(files, datas))
    w = Writer(archive, max_size)
    w.text(b'python')
    w.int(sum(len(d) for d in datas) + len(listing))
    w.int(len(files))
    w.text(b'FILE:LIST')
    w.int(dos_date(time.time()))
    w.section(listing)
    for f, d in zip(files, datas):
        w.text(os.fsencode(f))
        w.int(dos_date(os.path.getmtime(f)))
        w.section(d)
    w.int(0)
    w.out.close()


def lzrw1kh(block):
    if not block:
        return b''
    if block[0] == 0x80:
        return bytes(block[1:])
    out = bytearray()
    if len(block) <= 3:
        return b''
    control, bits, pos = (block[1] << 8) | block[2], 16, 3
    while True:
        if bits == 0:
            control, bits = (block[pos] << 8) | block[pos + 1], 16
            pos += 2
        if control & 0x8000 == 0:
            out.append(block[pos])
            pos += 1
        else:
            offset = (block[pos] << 4) | (block[pos + 1] >> 4)
            if offset:
                count = (block[pos + 1] & 15) + 3
                for _ in range(count):
                    out.append(out[-offset])
                pos += 2
            else:
                count = (block[pos + 1] << 8) + block[pos + 2] + 16
                out += bytes([block[pos + 3]]) * count
                pos += 4
        control = (control << 1) & 0xFFFF
        bits -= 1
        if pos >= len(block):
            return bytes(out)


class Reader:
    def __init__(self, archive):
        self.archive = archive
        self.f = open(archive, 'rb')

    def read(self, n):
        data = self.f.read(n)
        if len(data) != n:
            raise SystemExit('truncated archive')
        return data

    def int(self):
        return struct.unpack('<i', self.read(4))[0]

    def section(self):
        sig = self.read(4)
        out = bytearray()
        if sig == b'EC2\0':
            while True:
                n = self.int()
                if n == 0:
                    return bytes(out)
                data = self.read(abs(n))
                out += zlib.decompress(data) if n > 0 else data
        if sig == b'ECS\0':
            total, used = self.int(), 0
            while used < total:
                n = self.int()
                out += lzrw1kh(self.read(n))
                used += 4 + n
            return bytes(out)
        raise SystemExit('unknown section %r' % sig)


def extract(archive, dest):
    r = Reader(archive)
    r.read(r.int())
    r.int()
    r.int()
    entries = []  # [name, date, data]
    while True:
        n = r.int()
        if n == 0:
            break
        name = r.read(n)
        if name.startswith(b'NEXT:DISK'):
            r.f.close()
            r.f = open(volume_name(archive, int(name[9:])), 'rb')
            entries[-1][2] += r.section()
            continue
        date = r.int()
        entries.append([name, date, r.section()])
    os.makedirs(dest, exist_ok=True)
    for name, date, data in entries:
        print('%s\t%d' % (os.fsdecode(name), len(data)))
        if name == b'FILE:LIST':
            continue
        target = os.path.join(dest, os.path.basename(os.fsdecode(name)))
        with open(target, 'wb') as out:
            out.write(data)
        t = unix_time(date)
        os.utime(target, (t, t))


def main(argv):
    if len(argv) >= 3 and argv[1] == 'write':
        args, max_size = argv[3:], 0
        if args[:1] == ['--max-size']:
            max_size, args = int(args[1]), args[2:]
        write(argv[2], args, max_size)
    elif len(argv) == 4 and argv[1] == 'extract':
        extract(argv[2], argv[3])
    else:
        raise SystemExit(__doc__)


if __name__ == '__main__':
    main(sys.argv)
