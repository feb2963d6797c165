// Renders the application mark (resources/icons/Stelvane-S.svg) into the PNG sizes the window
// icon is built from. Run by hand after the SVG changes:
//   render-icons resources/icons
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render-icons <resources/icons>\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString dir = QString::fromLocal8Bit(argv[1]);
  QSvgRenderer svg(dir + "/Stelvane-S.svg");
  if (!svg.isValid()) {
    std::fprintf(stderr, "render-icons: cannot read %s/Stelvane-S.svg\n", argv[1]);
    return 1;
  }
  for (int size : {16, 32, 64, 128, 256}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    const QString out = dir + QString("/Stelvane-S-%1.png").arg(size);
    if (!image.save(out)) {
      std::fprintf(stderr, "render-icons: cannot write %s\n", qPrintable(out));
      return 1;
    }
  }
  return 0;
}
