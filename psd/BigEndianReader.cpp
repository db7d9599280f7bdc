#include "psd/BigEndianReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace varnock {

namespace {

int64_t ProbeSize(std::FILE* file) {
    const int64_t start = ftello(file);
    if (start < 0 || fseeko(file, 0, SEEK_END) != 0) return std::numeric_limits<int64_t>::max();
    const int64_t size = ftello(file);
    if (fseeko(file, start, SEEK_SET) != 0 || size < 0) return std::numeric_limits<int64_t>::max();
    return size;
}

}  // namespace

BigEndianReader::BigEndianReader(std::FILE* file)
    : file_(file),
      buffer_(new uint8_t[kBufferSize]),
      size_(ProbeSize(file)),
      seekable_(size_ != std::numeric_limits<int64_t>::max()) {
    bufferStart_ = std::max<int64_t>(0, ftello(file));
}

void BigEndianReader::NoteEnd() {
    endFlag_ = true;
    size_ = std::min(size_, bufferStart_ + static_cast<int64_t>(end_));
}

void BigEndianReader::DropRead() {
    if (begin_ == 0) return;
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    bufferStart_ += static_cast<int64_t>(begin_);
    end_ -= begin_;
    begin_ = 0;
}

size_t BigEndianReader::Fill(size_t wanted) {
    wanted = std::min(wanted, kBufferSize);
    const size_t unread = end_ - begin_;
    if (unread >= wanted) return unread;
    // Past the last byte every read is short: ask the stream no more, so that
    // a file full of fields beyond its end costs no system call per field.
    if (bufferStart_ + static_cast<int64_t>(end_) >= size_) {
        endFlag_ = true;
        return unread;
    }
    // A stream that cannot seek keeps the bytes before the position for a
    // move back, until the buffer has no room left after them.
    if (seekable_) DropRead();
    if (seekPending_) {
        seekPending_ = false;
        if (fseeko(file_, bufferStart_ + static_cast<int64_t>(end_), SEEK_SET) != 0) {
            NoteEnd();
            return end_ - begin_;
        }
    }
    while (end_ - begin_ < wanted) {
        if (end_ == kBufferSize) DropRead();
        const size_t got = std::fread(buffer_.get() + end_, 1, kBufferSize - end_, file_);
        if (got == 0) break;
        end_ += got;
    }
    if (end_ - begin_ < wanted) NoteEnd();
    return end_ - begin_;
}

void BigEndianReader::FindEnd() {
    const bool endFlag = endFlag_;
    Fill(1);
    endFlag_ = endFlag;
}

uint8_t BigEndianReader::ReadU8Slow() {
    if (Fill(1) == 0) return 0;
    return buffer_[begin_++];
}

uint16_t BigEndianReader::ReadU16Slow() {
    uint8_t bytes[2];
    ReadBytes(bytes, sizeof bytes);
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

uint32_t BigEndianReader::ReadU32Slow() {
    uint8_t bytes[4];
    ReadBytes(bytes, sizeof bytes);
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

size_t BigEndianReader::ReadBytes(uint8_t* destination, size_t count) {
    size_t copied = 0;
    while (copied < count) {
        size_t available = end_ - begin_;
        if (available == 0 && (available = Fill(count - copied)) == 0) break;
        const size_t n = std::min(available, count - copied);
        std::memcpy(destination + copied, buffer_.get() + begin_, n);
        begin_ += n;
        copied += n;
    }
    if (copied < count) std::memset(destination + copied, 0, count - copied);
    return copied;
}

uint64_t BigEndianReader::AppendBytes(std::vector<uint8_t>& destination, uint64_t count) {
    count = std::min(count, static_cast<uint64_t>(std::max<int64_t>(0, Remaining())));
    // Where the size is known, the count is what the file holds: one allocation.
    if (seekable_ || size_ != std::numeric_limits<int64_t>::max()) {
        destination.reserve(destination.size() + static_cast<size_t>(count));
    }
    uint64_t appended = 0;
    while (appended < count) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count - appended, kBufferSize));
        const size_t old = destination.size();
        destination.resize(old + chunk);
        const size_t got = ReadBytes(destination.data() + old, chunk);
        destination.resize(old + got);
        appended += got;
        if (got < chunk) break;  // the end of the file
    }
    return appended;
}

const uint8_t* BigEndianReader::Peek(size_t wanted, size_t* available) {
    *available = Fill(wanted);
    return buffer_.get() + begin_;
}

void BigEndianReader::Seek(int64_t position) {
    position = std::clamp<int64_t>(position, 0, size_);
    endFlag_ = false;
    const int64_t bufferEnd = bufferStart_ + static_cast<int64_t>(end_);
    if (position >= bufferStart_ && position <= bufferEnd) {
        begin_ = static_cast<size_t>(position - bufferStart_);
        return;
    }
    // The stream moves only when bytes are next read there: a walk that
    // passes over many channels costs no system call per channel.
    if (seekable_) {
        bufferStart_ = position;
        begin_ = end_ = 0;
        seekPending_ = true;
        return;
    }
    // A stream that cannot seek (a pipe) can still be read forwards.
    while (Position() < position) {
        const size_t available = Fill(1);
        if (available == 0) return;
        Consume(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(available), position - Position())));
    }
}

void BigEndianReader::Skip(uint64_t count) {
    const uint64_t room = static_cast<uint64_t>(std::max<int64_t>(0, Remaining()));
    Seek(Position() + static_cast<int64_t>(std::min(count, room)));
}

}  // namespace varnock
