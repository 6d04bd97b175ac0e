#pragma once
// A check that a laid-out window shows every text whole: no control lies
// outside its container, cuts its text or overlaps a sibling. Used by the
// window tests at several fonts and with the longest texts.

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include <vector>

namespace LayoutCheckDetail {

inline QString NameOf(const QWidget* widget)
{
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

inline QString TextFault(QWidget* widget)
{
    const QString name = NameOf(widget);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text().isEmpty() || !label->pixmap().isNull())
            return {};
        const QRect room = label->contentsRect();
        if (label->wordWrap()) {
            if (label->height() < label->heightForWidth(label->width()))
                return name + QStringLiteral(" is too low for its lines");
            return {};
        }
        const QFontMetrics metrics(label->font());
        const QSize needed =
            label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text())
                ? metrics.size(0, label->text())
                : label->sizeHint() - QSize(2 * label->margin(), 2 * label->margin());
        if (needed.width() > room.width() || needed.height() > room.height())
            return name + QStringLiteral(" cuts its text");
        return {};
    }
    if (qobject_cast<QAbstractButton*>(widget) != nullptr ||
        qobject_cast<QAbstractSpinBox*>(widget) != nullptr ||
        qobject_cast<QComboBox*>(widget) != nullptr) {
        const QSize needed = widget->minimumSizeHint().expandedTo(
            qobject_cast<QAbstractButton*>(widget) != nullptr ? widget->sizeHint() : QSize());
        if (widget->width() < needed.width() || widget->height() < needed.height())
            return name + QStringLiteral(" is smaller than its text needs");
    }
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        const QFontMetrics metrics(group->font());
        if (metrics.horizontalAdvance(group->title()) > group->width())
            return name + QStringLiteral(" cuts its title");
    }
    return {};
}

// The children laid out by the program: those of a container with a layout,
// the pages of tabs and stacks, the panes of splitters. Inner parts of
// complex controls (a combo box's list, a view's scroll bars) are not ours.
inline std::vector<QWidget*> LaidOutChildren(QWidget* widget)
{
    std::vector<QWidget*> children;
    if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
        if (tabs->currentWidget())
            children.push_back(tabs->currentWidget());
    } else if (auto* stack = qobject_cast<QStackedWidget*>(widget)) {
        if (stack->currentWidget())
            children.push_back(stack->currentWidget());
    } else if (auto* splitter = qobject_cast<QSplitter*>(widget)) {
        for (int i = 0; i < splitter->count(); ++i)
            children.push_back(splitter->widget(i));
    } else if (widget->layout() != nullptr) {
        for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->isWindow())
                children.push_back(child);
    }
    return children;
}

inline QString FaultIn(QWidget* container)
{
    std::vector<QWidget*> shown;
    for (QWidget* child : LaidOutChildren(container)) {
        if (!child->isVisibleTo(container) || child->width() <= 0 || child->height() <= 0)
            continue;
        if (!container->rect().contains(child->geometry()))
            return NameOf(child) + QStringLiteral(" lies outside ") + NameOf(container);
        if (const QString fault = TextFault(child); !fault.isEmpty())
            return fault;
        if (const QString fault = FaultIn(child); !fault.isEmpty())
            return fault;
        shown.push_back(child);
    }
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j)
            if (shown[i]->geometry().intersects(shown[j]->geometry()))
                return NameOf(shown[i]) + QStringLiteral(" overlaps ") + NameOf(shown[j]);
    return {};
}

} // namespace LayoutCheckDetail

// The first fault of a shown window's layout; empty when there is none.
inline QString FindLayoutFault(QWidget* window)
{
    if (!window->isVisible())
        return QStringLiteral("the window is not shown");
    return LayoutCheckDetail::FaultIn(window);
}

// Lets a window finish laying itself out after a change (a resize, another
// tab, a new minimum size): handles what is queued for the event loop's next
// turns, the window system's geometry changes, layout requests and zero-time
// work, until a turn moves no widget. Counts turns, never time, so a loaded
// machine settles the same way.
inline void SettleLayout(QWidget* window)
{
    const auto geometries = [window] {
        std::vector<QRect> all{window->geometry()};
        for (const QWidget* child : window->findChildren<QWidget*>())
            all.push_back(child->isVisible() ? child->geometry() : QRect());
        return all;
    };
    for (int turn = 0; turn < 200; ++turn) {
        const std::vector<QRect> before = geometries();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (geometries() == before)
            return;
    }
}

// Sets the application font for the life of the object (windows made
// meanwhile take it), as the desktop's font setting would.
class TApplicationFont
{
public:
    explicit TApplicationFont(const QFont& font) : FSaved(QApplication::font())
    {
        QApplication::setFont(font);
    }
    ~TApplicationFont() { QApplication::setFont(FSaved); }
    TApplicationFont(const TApplicationFont&) = delete;
    TApplicationFont& operator=(const TApplicationFont&) = delete;

private:
    QFont FSaved;
};

// Fonts of the sizes desktops use, by the pixel and by the point, up to the
// 14-point font of a large-text setting.
inline void AddFontRows()
{
    QTest::addColumn<QFont>("font");
    for (const double points : {8.0, 9.0, 10.0, 12.0, 14.0, 16.0}) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(points);
        QTest::addRow("DejaVu Sans %gpt", points) << font;
    }
    QFont pixels(QStringLiteral("DejaVu Sans"));
    pixels.setPixelSize(11);
    QTest::newRow("DejaVu Sans 11px") << pixels;
    QTest::newRow("application default") << QApplication::font();
}
