// Build tool: renders the application icon's SVG as the PNG of the window's
// header and as a Windows icon file with one 32-bit image per size.
//
//   tv_svgtoicon <icon.svg> <out.png> <png size> <out.ico> <size>...
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>

namespace {

QImage render(QSvgRenderer &renderer, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

template<typename T>
void append(QByteArray &out, T value)
{
    const T little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&little), sizeof little);
}

// One icon image as the format stores it: a bitmap header of twice the
// height (colour rows and mask rows), the BGRA rows from the bottom up, then
// an all-clear mask, whose rows are padded to four bytes.
QByteArray bitmapEntry(const QImage &image)
{
    const int size = image.width();
    const int maskRowBytes = ((size + 31) / 32) * 4;
    QByteArray out;
    append<quint32>(out, 40);
    append<qint32>(out, size);
    append<qint32>(out, size * 2);
    append<quint16>(out, 1);
    append<quint16>(out, 32);
    append<quint32>(out, 0);
    append<quint32>(out, size * size * 4 + maskRowBytes * size);
    append<qint32>(out, 0);
    append<qint32>(out, 0);
    append<quint32>(out, 0);
    append<quint32>(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            out.append(char(qBlue(row[x])));
            out.append(char(qGreen(row[x])));
            out.append(char(qRed(row[x])));
            out.append(char(qAlpha(row[x])));
        }
    }
    out.append(QByteArray(maskRowBytes * size, '\0'));
    return out;
}

QByteArray iconFile(QSvgRenderer &renderer, const QList<int> &sizes)
{
    QList<QByteArray> entries;
    for (int size : sizes)
        entries.append(bitmapEntry(render(renderer, size)));
    QByteArray out;
    append<quint16>(out, 0);
    append<quint16>(out, 1);
    append<quint16>(out, quint16(sizes.size()));
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        // A width or height of 256 is written as 0.
        out.append(char(sizes[i] >= 256 ? 0 : sizes[i]));
        out.append(char(sizes[i] >= 256 ? 0 : sizes[i]));
        out.append(char(0));
        out.append(char(0));
        append<quint16>(out, 1);
        append<quint16>(out, 32);
        append<quint32>(out, quint32(entries[i].size()));
        append<quint32>(out, offset);
        offset += quint32(entries[i].size());
    }
    for (const QByteArray &entry : entries)
        out.append(entry);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s icon.svg out.png png-size out.ico size...\n", argv[0]);
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    if (!render(renderer, QByteArray(argv[3]).toInt()).save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    QList<int> sizes;
    for (int i = 5; i < argc; ++i)
        sizes.append(QByteArray(argv[i]).toInt());
    QFile ico(QString::fromLocal8Bit(argv[4]));
    if (!ico.open(QIODevice::WriteOnly) || ico.write(iconFile(renderer, sizes)) < 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
