// SPDX-License-Identifier: GPL-3.0-or-later
// Makes the desktop icon's sizes from the program's picture at build time:
//   iconsizes SOURCE.png OUTPUT.png SIZE
#include <QImage>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: iconsizes SOURCE.png OUTPUT.png SIZE\n");
    return 2;
  }
  const int size = std::atoi(argv[3]);
  const QImage source(QString::fromLocal8Bit(argv[1]));
  if (source.isNull() || size <= 0) {
    std::fprintf(stderr, "iconsizes: cannot read %s\n", argv[1]);
    return 1;
  }
  // Scaled in linear steps of at most half, so that a small size keeps the picture's lines.
  QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  while (image.width() / 2 >= size) image = image.scaled(image.width() / 2, image.height() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  image = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
  if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "iconsizes: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
