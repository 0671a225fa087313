#pragma once

#include <QString>

// "速度： " followed by the bytes received during the last second in B/s, KB/s or MB/s
// (1 KB = 1024 bytes, truncated). A difference of zero or below shows "0B/s".
QString speedText(qint64 bytesInInterval);

// "当前文件大小:" total "MB " "已完成:" read "MB " for the current file, in whole MiB.
QString progressText(int totalMB, int readMB);

// Percentage of the current file, truncated; 0 when the size is not known.
int progressPercent(int readMB, int totalMB);
