#include "readbackplan.h"

#include <algorithm>

namespace readbackplan {

qint64 readableEnd(qint64 acknowledged, qint64 stickAcknowledged, qint64 acknowledgedBefore,
                   qint64 margin)
{
    const qint64 pushedOut = stickAcknowledged - acknowledgedBefore - margin;
    const qint64 end = std::min(acknowledged, pushedOut);
    if (end <= 0)
        return 0;
    // Where nothing more is written, the file's end is read as it is: a direct read may end
    // there.
    if (margin == 0 && end == acknowledged)
        return end;
    return end - end % alignmentBytes;
}

bool stickWaitsOnNetwork(qint64 received, qint64 acknowledged)
{
    return received - acknowledged < idleBacklogBytes;
}

qint64 nextPieceLength(qint64 position, qint64 readable, qint64 piece)
{
    if (readable <= position)
        return 0;
    // A piece that ends on a piece boundary, so that every sample starts a piece.
    const qint64 pieceEnd = (position / piece + 1) * piece;
    return std::min(pieceEnd, readable) - position;
}

qint64 wholeBlocks(qint64 bytes)
{
    return (bytes + alignmentBytes - 1) / alignmentBytes * alignmentBytes;
}

qint64 tailReadLength(qint64 done, qint64 total, qint64 piece)
{
    const qint64 left = std::max<qint64>(total - done, 1);
    return std::min(nextPieceLength(done, std::max(total, done) + piece, piece), wholeBlocks(left));
}

} // namespace readbackplan
