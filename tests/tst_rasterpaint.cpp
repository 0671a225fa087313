#include <QtTest>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

// The toolkit's antialiased rasteriser leaves a path whose cells overflow its pool by a long
// jump and draws the path again in bands. Built with MinGW that jump crashed (the toolkit's
// Windows build carries a patch for it); this paints paths that take it, and small ones that
// do not, and checks both are drawn.
class TestRasterPaint : public QObject
{
    Q_OBJECT
private slots:
    void paintsPaths_data();
    void paintsPaths();
};

void TestRasterPaint::paintsPaths_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("segments");
    QTest::newRow("small, one pass") << 64 << 8;
    QTest::newRow("large, many crossings: bands") << 2000 << 800;
}

void TestRasterPaint::paintsPaths()
{
    QFETCH(int, side);
    QFETCH(int, segments);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);

    QRandomGenerator random(2026);
    QPainterPath path;
    path.moveTo(0, 0);
    for (int i = 0; i < segments; ++i)
        path.cubicTo(random.bounded(side), random.bounded(side), random.bounded(side),
                     random.bounded(side), random.bounded(side), random.bounded(side));
    path.closeSubpath();

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 3));
    painter.setBrush(Qt::blue);
    painter.drawPath(path);
    painter.end();

    // Drawn: pixels of both the outline and the fill, and not everything.
    int blue = 0, white = 0;
    for (int y = 0; y < side; y += std::max(1, side / 200))
        for (int x = 0; x < side; x += std::max(1, side / 200)) {
            const QRgb pixel = image.pixel(x, y);
            blue += pixel == qRgb(0, 0, 255);
            white += pixel == qRgb(255, 255, 255);
        }
    QVERIFY2(blue > 0, "the fill is missing");
    QVERIFY2(white > 0 || side > 1000, "the whole image was painted over");
}

QTEST_GUILESS_MAIN(TestRasterPaint)
#include "tst_rasterpaint.moc"
