/*
 * Puts the program's icon, menu and balloons into the desktop's notification area and draws the
 * small icons used there. The backend looks for a tray once, in its constructor; without one
 * m_icon stays null and the calls that need it do nothing. Events go out through the stored
 * handlers, each tested before it is called, and the menu is filled from the menu handler's model
 * whenever it is about to show.
 */
#include "app/application/TrayBackend.h"

#include <QAction>
#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {

QPixmap blankPixmap()
{
    QPixmap pixmap(16, 16);
    // A new QPixmap holds undefined pixels, so it is cleared before anything is painted; the
    // corners outside the drawn shape stay see-through.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

class QtTrayBackend final : public ITrayBackend {
public:
    QtTrayBackend()
    {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return;
        m_icon = std::make_unique<QSystemTrayIcon>();
        m_menu = std::make_unique<QMenu>();
        m_icon->setContextMenu(m_menu.get());
        // The menu is rebuilt as it opens: trays that speak StatusNotifierItem
        // deliver no right clicks of their own.
        QObject::connect(m_menu.get(), &QMenu::aboutToShow, m_menu.get(), [this] { rebuildMenu(); });
        QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // m_handlers is read when the event comes, so setHandlers may be
                             // called after construction and may replace earlier handlers.
                             if ((reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
                                 && m_handlers.doubleClicked)
                                 m_handlers.doubleClicked();
                         });
        QObject::connect(m_icon.get(), &QSystemTrayIcon::messageClicked, m_icon.get(), [this] {
            if (m_handlers.messageClicked)
                m_handlers.messageClicked();
        });
    }

    bool isAvailable() const override { return m_icon != nullptr; }
    void setHandlers(Handlers handlers) override { m_handlers = std::move(handlers); }
    void show() override
    {
        if (m_icon)
            m_icon->show();
    }
    void remove() override
    {
        if (m_icon)
            m_icon->hide();
    }
    void setIcon(int iconId) override
    {
        if (m_icon)
            m_icon->setIcon(TrayIcon(iconId));
    }
    void setToolTip(const QString& text) override
    {
        if (m_icon)
            m_icon->setToolTip(text);
    }
    void showMessage(const QString& title, const QString& text, int timeoutMs) override
    {
        if (m_icon)
            m_icon->showMessage(title, text, QSystemTrayIcon::Information, timeoutMs);
    }

private:
    void rebuildMenu()
    {
        // The menu owns the actions of its previous opening, so this deletes them and their
        // connections.
        m_menu->clear();
        if (m_handlers.menu)
            FillTrayMenu(*m_menu, m_handlers.menu(), [this](int id) {
                if (m_handlers.command)
                    m_handlers.command(id);
            });
    }

    Handlers m_handlers;
    // The order of these two matters: members are destroyed in reverse, so the icon goes before
    // the menu it points to. setContextMenu does not take ownership.
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

} // namespace

void FillTrayMenu(QMenu& menu, const TrayMenuModel& model, const std::function<void(int)>& command)
{
    for (const TrayMenuItem& item : model) {
        if (item.kind == TrayMenuItem::Separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(item.text);
        action->setEnabled(item.enabled);
        if (item.kind == TrayMenuItem::Node)
            action->setIcon(TrayNodeIcon(item.nodeType, item.deviceType));
        // Captions, and all items when no command is given, are shown but trigger nothing.
        if (item.kind == TrayMenuItem::Caption || !command)
            continue;
        // Copied because the model may be a temporary that is gone when the item is chosen.
        const int id = item.id;
        QObject::connect(action, &QAction::triggered, &menu, [command, id] { command(id); });
    }
}

std::unique_ptr<ITrayBackend> CreateQtTrayBackend()
{
    return std::make_unique<QtTrayBackend>();
}

QIcon TrayIcon(int iconId)
{
    // A round badge; the animation frames add a sweep that turns a quarter per frame.
    QPixmap pixmap = blankPixmap();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x6f, 0xc5));
    painter.drawEllipse(QRectF(1, 1, 14, 14));
    painter.setPen(QPen(Qt::white, 2));
    painter.drawLine(QPointF(5, 5), QPointF(8, 11));
    painter.drawLine(QPointF(8, 11), QPointF(11, 5));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. Frame
    // 400 starts at 90 degrees (twelve o'clock) and its negative span runs clockwise to three
    // o'clock; 401 starts at 0 and ends at six o'clock; 403 starts at -180 and ends at twelve.
    if (iconId >= 400 && iconId <= 403) {
        painter.setPen(QPen(QColor(0xff, 0xc1, 0x07), 2));
        painter.drawArc(QRectF(1, 1, 14, 14), (90 - 90 * (iconId - 400)) * 16, -90 * 16);
    }
    // The painter must let go of the pixmap before the icon takes it.
    painter.end();
    return QIcon(pixmap);
}

QIcon TrayNodeIcon(int nodeType, int deviceType)
{
    QColor colour(0x60, 0x7d, 0x8b);
    if (nodeType == 2)
        colour = QColor(0xf5, 0xb0, 0x41); // shared folder
    else if (nodeType == 3)
        colour = QColor(0x8e, 0x44, 0xad); // access ticket
    else if (nodeType == 1 && deviceType == 9)
        colour = QColor(0x1f, 0x6f, 0xc5); // online disk
    QPixmap pixmap = blankPixmap();
    QPainter painter(&pixmap);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(1, 3, 14, 10), 2, 2);
    painter.end();
    return QIcon(pixmap);
}
