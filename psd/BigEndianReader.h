#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace varnock {

// The one reader of PSD bytes: a large read buffer over a stdio stream,
// big-endian numbers built from bytes with shifts, and 64-bit positions.
//
// A read that runs past the end of the file yields 0 for every missing byte
// and leaves the position at the end of the file; the end flag then stays set
// until the next seek, as with stdio's own end-of-file indicator.
//
// A stream that cannot seek (a pipe) has no size until its end is read, so
// nothing can be clamped to it beforehand: bytes are asked for as they are
// needed, and a move back reaches the bytes still in the buffer, which keeps
// what has been passed over until it is full.
class BigEndianReader {
public:
    explicit BigEndianReader(std::FILE* file);
    BigEndianReader(const BigEndianReader&) = delete;
    BigEndianReader& operator=(const BigEndianReader&) = delete;

    uint8_t ReadU8() { return begin_ < end_ ? buffer_[begin_++] : ReadU8Slow(); }
    uint16_t ReadU16() {
        if (end_ - begin_ < 2) return ReadU16Slow();
        const uint8_t* b = buffer_.get() + begin_;
        begin_ += 2;
        return static_cast<uint16_t>(b[0] << 8 | b[1]);
    }
    uint32_t ReadU32() {
        if (end_ - begin_ < 4) return ReadU32Slow();
        const uint8_t* b = buffer_.get() + begin_;
        begin_ += 4;
        return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    }
    int32_t ReadI32() { return static_cast<int32_t>(ReadU32()); }
    uint64_t ReadU64() {
        const uint64_t high = ReadU32();
        return high << 32 | ReadU32();
    }

    // Copies `count` bytes to `destination`; those past the end of the file
    // are 0. Returns how many came from the file.
    size_t ReadBytes(uint8_t* destination, size_t count);
    // Appends up to `count` bytes to `destination` and returns how many came
    // from the file. The vector grows with the bytes that arrive, at most
    // kBufferSize at a time, so that a claimed length never sizes it beyond
    // them, also where the size of the stream is unknown.
    uint64_t AppendBytes(std::vector<uint8_t>& destination, uint64_t count);

    // Moves to an absolute position, clamped to the file: a claimed length can
    // never send the reader (or a loop) past the last byte.
    void Seek(int64_t position);
    void Skip(uint64_t count);
    // The position `length` bytes after `start`, but no further than the end
    // of the file: a claimed length can never overflow a position.
    int64_t ClampedEnd(int64_t start, uint64_t length) const {
        const uint64_t room = static_cast<uint64_t>(std::max<int64_t>(0, size_ - start));
        return start + static_cast<int64_t>(std::min(length, room));
    }

    // Makes up to `wanted` bytes readable in place and returns their start;
    // `available` tells how many there are (fewer only near the end of the
    // file, never more than the buffer holds). Consume() moves past them.
    const uint8_t* Peek(size_t wanted, size_t* available);
    void Consume(size_t count) { begin_ += count; }

    int64_t Position() const { return bufferStart_ + static_cast<int64_t>(begin_); }
    int64_t Size() const { return size_; }
    // Up to the end of the file; on a stream whose end has not been read, as
    // far as a position can go.
    int64_t Remaining() const { return size_ - Position(); }
    // Exact also on a stream of unknown size: with every buffered byte read,
    // the stream is asked whether more follow.
    bool AtEnd() {
        if (begin_ == end_ && !seekable_) FindEnd();
        return Position() >= size_;
    }
    bool EndFlag() const { return endFlag_; }
    // Whether a move back can reach any byte: false for a pipe.
    bool Seekable() const { return seekable_; }

    static constexpr size_t kBufferSize = size_t{1} << 20;

private:
    // The same reads where the buffer may not hold the bytes: refill, and
    // 0 for bytes past the end of the file.
    uint8_t ReadU8Slow();
    uint16_t ReadU16Slow();
    uint32_t ReadU32Slow();
    // Tops the buffer up so that at least `wanted` bytes are unread, if the
    // file has them. Returns the number of unread bytes.
    size_t Fill(size_t wanted);
    void NoteEnd();
    // Moves the unread bytes to the start of the buffer.
    void DropRead();
    // Reads ahead until a byte is buffered or the end of the stream is known,
    // leaving the end flag as it was.
    void FindEnd();

    std::FILE* file_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t begin_ = 0;         // next unread byte in buffer_
    size_t end_ = 0;           // one past the last valid byte in buffer_
    int64_t bufferStart_ = 0;  // file position of buffer_[0]
    int64_t size_;             // file size; INT64_MAX until known for a pipe
    bool seekable_;
    bool endFlag_ = false;
    bool seekPending_ = false;  // the stream is yet to be moved to bufferStart_
};

}  // namespace varnock
