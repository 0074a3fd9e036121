/*
 * Keeps the answers of each block in a slot's memory and writes them out in input order. A slot is
 * lent room for its pieces before they are answered; once the block is handed over, the writer
 * thread writes its texts outside the lock and then counts it as written. The calling thread and
 * the writer share one Writing under its lock, and the last to let go frees it.
 */
#include "cli/line_writer.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace domainsuffix {
namespace {

// A text grown larger than this (a very long line's) is freed once written.
constexpr std::size_t LARGEST_KEPT = 1 << 24;

// Returns 0 once every byte is out, else the errno, or ECANCELED with `stop.stopped` set when a
// hook ends the run. Without hooks, an interrupted or short write simply goes on with the rest.
int write_all(int fd, const char *data, std::size_t size, WriteStop &stop) noexcept
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno != EINTR) {
                return errno;
            }
            if (stop.hooks != nullptr && !stop.hooks->check(stop.hooks->context, 0)) {
                stop.stopped = true;
                return ECANCELED;
            }
            continue;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
        // A signal during a write that had begun cuts it short without EINTR.
        if (size > 0 && stop.hooks != nullptr && !stop.hooks->check(stop.hooks->context, 0)) {
            stop.stopped = true;
            return ECANCELED;
        }
    }
    return 0;
}

} // namespace

void Slot::lend_texts(std::string_view data, const std::size_t *starts, bool json) noexcept
{
    constexpr std::size_t ALIGN = 64;
    std::size_t needed = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t end = k + 1 < count ? starts[k + 1] : data.size();
        // Rounded up so that each text starts on a 64-byte boundary: a 10-byte piece in TSV has
        // room for 306 bytes and takes 320.
        needed += (usual_room(end - starts[k], json) + ALIGN - 1) / ALIGN * ALIGN;
    }
    if (needed > arena_size) {
        // Whole mebibytes, so that a block a little larger than the last maps
        // nothing new. (Huge pages were measured alike at the median and slower
        // at the worst, when the kernel compacts memory to find them.)
        constexpr std::size_t ROUNDED = 1 << 20;
        const std::size_t size = (needed + ROUNDED - 1) / ROUNDED * ROUNDED;
        void *mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                            -1, 0);
        if (mapped == MAP_FAILED) {
            return;
        }
        // Goes over all pieces, not just `count`, since an earlier block may have had more: a text
        // still lent from the old mapping would dangle after unmap.
        for (PieceAnswers &piece : pieces) {
            if (piece.text.lent) {
                piece.text = LineText{};
            }
        }
        unmap();
        arena = static_cast<char *>(mapped);
        arena_size = size;
    }
    std::size_t at = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t end = k + 1 < count ? starts[k + 1] : data.size();
        const std::size_t room = usual_room(end - starts[k], json);
        LineText &text = pieces[k].text;
        if (text.lent || text.data == nullptr) {
            text.lend(arena + at, room);
        }
        at += (room + ALIGN - 1) / ALIGN * ALIGN;
    }
}

void Slot::unmap() noexcept
{
    if (arena != nullptr) {
        munmap(arena, arena_size);
        arena = nullptr;
        arena_size = 0;
    }
}

void Writing::free_texts() noexcept
{
    for (Slot &slot : slots) {
        for (PieceAnswers &piece : slot.pieces) {
            piece.free();
        }
        slot.unmap();
    }
}

void let_go(Writing *writing) noexcept
{
    pthread_mutex_lock(&writing->lock);
    const bool last = --writing->owners == 0;
    pthread_mutex_unlock(&writing->lock);
    if (last) {
        writing->free_texts();
        writing->~Writing();
        std::free(writing);
    }
}

// After a failure the loop still runs, writing nothing but giving back oversized texts.
int write_slot(int fd, Slot &slot, int error, WriteStop &stop) noexcept
{
    for (std::size_t k = 0; k < slot.count; ++k) {
        LineText &text = slot.pieces[k].text;
        if (error == 0) {
            error = write_all(fd, text.data, text.size, stop);
        }
        // A very long line's text goes back to the system; the others are reused.
        if (text.capacity > LARGEST_KEPT) {
            text.free();
        }
    }
    return error;
}

void *write_blocks(void *context) noexcept
{
    auto *writing = static_cast<Writing *>(context);
    pthread_mutex_lock(&writing->lock);
    for (;;) {
        // Closing ends the loop only once every filled block has been dealt with.
        while (writing->written == writing->filled && !writing->closing) {
            pthread_cond_wait(&writing->changed, &writing->lock);
        }
        if (writing->written == writing->filled) {
            break;
        }
        Slot &slot = writing->slots[writing->written % SLOTS];
        const int before = writing->error;
        // A write can block for long, so the lock is not held; `written` moves only afterwards,
        // which marks the slot as in use until then.
        pthread_mutex_unlock(&writing->lock);
        WriteStop no_hooks;
        const int error = write_slot(writing->out_fd, slot, before, no_hooks);
        pthread_mutex_lock(&writing->lock);
        writing->error = error;
        ++writing->written;
        pthread_cond_broadcast(&writing->changed);
    }
    pthread_mutex_unlock(&writing->lock);
    // Takes the lock itself, so it must be released first; `writing` may be gone afterwards.
    let_go(writing);
    return nullptr;
}

} // namespace domainsuffix
