#pragma once

#include <QtGlobal>

// The rules of reading a file back while the run still writes to the stick: which part of a
// file may be read now, and whether the stick has time for it. Pure; RunningReadBack applies
// them.
namespace readbackplan {

// A range is read back only once the stick has acknowledged its write-back and this much more
// has been acknowledged after it. A stick reports a write done when the data is in its own
// cache (RAM, or flash it will fold later), and reading right behind the writer would get the
// bytes from there, not from where the stick keeps them. Sticks have caches of a few MiB; 32
// MiB of later writes push a range out of any of them before it is read.
constexpr qint64 cacheMarginBytes = 32 * 1024 * 1024;

// The stick waits on the network while less than this of the file being written is waiting
// for it: the write-back keeps up. Where the stick is the slower end, the paced write-back
// keeps two to three of its 8 MiB steps waiting, always more than this.
constexpr qint64 idleBacklogBytes = 8 * 1024 * 1024;

// Reads after the last write go in pieces of this size.
constexpr qint64 pieceBytes = 2 * 1024 * 1024;
// Reads while the file is still written go in smaller pieces, the stick's idleness looked at
// between them. On ext4 a direct read holds the file's lock, and the writer's next write waits
// for it: a 2 MiB read on a 20 MiB/s stick held the transfer up for 100 ms each time, more than
// the socket's buffer took meanwhile, and a 51 s transfer at 5 MiB/s took 57 s. 256 KiB is a
// few milliseconds of a stick's reading, which the socket's buffer absorbs.
constexpr qint64 earlyPieceBytes = 256 * 1024;

// Direct reads want offsets and lengths in whole blocks; no stick has a block larger than this.
constexpr qint64 alignmentBytes = 4096;

// What is read back early is sampled again at the end, a block every so many bytes: a stick
// that claims more room than it has wraps later writes over earlier data, which a read before
// those writes cannot see. A wrap overwrites whole regions, far larger than the distance.
constexpr qint64 sampleDistanceBytes = 4 * 1024 * 1024;
constexpr qint64 sampleBytes = alignmentBytes;

// The end of what of a file may be read back now. acknowledged: how much of the file's current
// body the stick has acknowledged; stickAcknowledged: all the stick has acknowledged in the
// run; acknowledgedBefore: what it had acknowledged when the body started, so that byte n of
// the file was acknowledged at stickAcknowledged = acknowledgedBefore + n or later. margin:
// cacheMarginBytes, or 0 when nothing more will be written. Whole blocks only.
qint64 readableEnd(qint64 acknowledged, qint64 stickAcknowledged, qint64 acknowledgedBefore,
                   qint64 margin);

// Whether the stick has time for a read: what of the file being written waits for it (received
// but not acknowledged) is below idleBacklogBytes. With no file being written, it has.
bool stickWaitsOnNetwork(qint64 received, qint64 acknowledged);

// How much to read at position given what may be read up to `readable`, in pieces of the
// given size (a divisor of sampleDistanceBytes): to the next piece boundary, or less at the
// end; 0 when nothing is to be read.
qint64 nextPieceLength(qint64 position, qint64 readable, qint64 piece);

// A length in whole blocks (alignmentBytes): the least that holds bytes. Reads past the
// system's cache want whole blocks, and a read that reaches past the end of the file stops
// there.
qint64 wholeBlocks(qint64 bytes);

// How much to read at done of a file of total bytes, read to its end in pieces of the given
// size: to the next piece boundary, and no more than what is left rounded up to whole blocks
// (an uncached read past the end fills the rest of the request with zeros, which for a small
// file in a 2 MiB buffer means faulting in and clearing all of it). At or past the end, one
// block: the read that finds the end.
qint64 tailReadLength(qint64 done, qint64 total, qint64 piece);

// Whether a piece read at position starts a sample.
inline bool startsSample(qint64 position)
{
    return position % sampleDistanceBytes == 0;
}

} // namespace readbackplan
