// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pathlabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace {

const QString Ellipsis = QStringLiteral("...");

// The longest make(n), n up to `most`, that still fits `width`; make(0) when none does.
template <class Make>
QString Longest(qsizetype most, const Make& make, const QFontMetrics& metrics, int width) {
  qsizetype low = 0, high = most;
  while (low < high) {
    const qsizetype mid = (low + high + 1) / 2;
    if (metrics.horizontalAdvance(make(mid)) <= width) low = mid;
    else high = mid - 1;
  }
  return make(low);
}

// The first `count` characters of `text`, or the last, never half of a surrogate pair.
QString Start(const QString& text, qsizetype count) {
  if (count > 0 && count < text.size() && text[count - 1].isHighSurrogate()) --count;
  return text.left(count);
}
QString End(const QString& text, qsizetype count) {
  if (count > 0 && count < text.size() && text[text.size() - count].isLowSurrogate()) --count;
  return text.right(count);
}

// `prefix` and `text` with the middle of `text` left out: as much of its start and its end,
// in equal parts, as fits.
QString MiddleEllipsis(const QString& prefix, const QString& text, const QFontMetrics& metrics, int width) {
  return Longest(
      text.size(),
      [&](qsizetype kept) { return prefix + Start(text, (kept + 1) / 2) + Ellipsis + End(text, kept / 2); },
      metrics, width);
}

}  // namespace

QString PathEllipsis(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
  // A text without a folder, such as a file's name, keeps its start and its ending.
  if (slash < 0) return MiddleEllipsis(QString(), text, metrics, width);
  const QString tail = text.mid(slash);
  const QString head = text.left(slash);
  // The start of the folder part, "...", and the whole name.
  if (metrics.horizontalAdvance(Ellipsis + tail) <= width)
    return Longest(head.size(), [&](qsizetype n) { return Start(head, n) + Ellipsis + tail; }, metrics, width);
  // Not even the name fits: the name loses its middle.
  return MiddleEllipsis(Ellipsis + QLatin1Char('/'), text.mid(slash + 1), metrics, width);
}

TPathLabel::TPathLabel(QWidget* parent) : QLabel(parent) {}

QString TPathLabel::ShownText() const { return PathEllipsis(text(), fontMetrics(), contentsRect().width()); }

bool TPathLabel::event(QEvent* event) {
  // A shortened text shows whole as the tooltip.
  if (event->type() == QEvent::ToolTip) setToolTip(ShownText() == text() ? QString() : text());
  return QLabel::event(event);
}

void TPathLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOption option;
  option.initFrom(this);
  style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()),
                        option.palette, isEnabled(), ShownText(), foregroundRole());
}
