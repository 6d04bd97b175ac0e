#include "StartPage.h"

#include "AppPaths.h"
#include "AppSettings.h"
#include "IniFile.h"
#include "PortChoice.h"
#include "RecentProjects.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString Tr(const char* text)
{
    return QString::fromUtf8(text);
}

// Owns the demo meter's process: stops it as a stop signal from a terminal
// would, so that it takes its link away, when the window it serves goes.
class TDemoMeter : public QObject
{
public:
    explicit TDemoMeter(QObject* owner) : QObject(owner), Process(new QProcess(this)) {}
    ~TDemoMeter() override
    {
        if (Process->state() == QProcess::NotRunning)
            return;
        Process->terminate();
        if (!Process->waitForFinished(3000)) {
            Process->kill();
            Process->waitForFinished(1000);
        }
    }
    QProcess* const Process;
};

} // namespace

TStartPage::TStartPage(QWidget* parent, TRecentProjects* recent, TRecentServers* servers)
    : QWidget(parent), FRecent(recent), FServers(servers)
{
    setObjectName(QStringLiteral("StartPage"));
    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    auto* title = new QLabel(Tr("Проект не открыт. С чего начать:"), this);
    title->setObjectName(QStringLiteral("lblStartTitle"));
    column->addWidget(title);
    auto button = [&](const char* name, const char* text) {
        auto* b = new QPushButton(Tr(text), this);
        b->setObjectName(QLatin1String(name));
        column->addWidget(b);
        return b;
    };
    connect(button("btnCreateProject", "Создать проект"), &QPushButton::clicked, this,
            &TStartPage::CreateProject);
    connect(button("btnOpenProject", "Открыть проект"), &QPushButton::clicked, this,
            &TStartPage::OpenProject);
    FDemo = button("btnTryDemo", "Попробовать с демо-прибором");
    FDemo->setToolTip(Tr("Простой прибор-имитатор с архивом результатов на этот запуск; "
                         "настройки при этом не меняются"));
    connect(FDemo, &QPushButton::clicked, this, &TStartPage::TryDemo);
    FRecentTitle = new QLabel(Tr("Недавние проекты:"), this);
    FRecentTitle->setObjectName(QStringLiteral("lblRecentTitle"));
    column->addSpacing(8);
    column->addWidget(FRecentTitle);
    FRecentLinks = new QVBoxLayout;
    column->addLayout(FRecentLinks);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addLayout(column);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(2);

    connect(FRecent, &TRecentProjects::Changed, this, &TStartPage::FillRecent);
    if (FServers)
        connect(FServers, &TRecentServers::Changed, this, &TStartPage::FillRecent);
    FillRecent();
}

void TStartPage::StandInFor(QWidget* pages)
{
    FPages = pages;
    pages->installEventFilter(this);
    setVisible(pages->isHidden());
}

void TStartPage::SetDemoOffered(bool offered)
{
    FDemo->setVisible(offered);
}

bool TStartPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FPages &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        setVisible(FPages->isHidden());
    return QWidget::eventFilter(watched, event);
}

void TStartPage::FillRecent()
{
    // Later: the list changes when a link opens its project, while the link
    // is still handling the click.
    while (QLayoutItem* item = FRecentLinks->takeAt(0)) {
        if (QWidget* link = item->widget()) {
            link->hide();
            link->setObjectName(QString());
            link->deleteLater();
        }
        delete item;
    }
    const QStringList paths = FRecent->Paths();
    const QList<TServerProject> servers = FServers ? FServers->Projects() : QList<TServerProject>();
    FRecentTitle->setVisible(!paths.isEmpty() || !servers.isEmpty());
    const auto addLink = [this](const QString& name, const QString& text, const QString& tip) {
        auto* link = new QLabel(this);
        link->setObjectName(name);
        link->setText(QStringLiteral("<a href=\"open\">%1</a>").arg(text.toHtmlEscaped()));
        link->setToolTip(tip);
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        FRecentLinks->addWidget(link);
        return link;
    };
    for (int i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        QLabel* link = addLink(QStringLiteral("lnkRecent%1").arg(i + 1), QFileInfo(path).fileName(),
                               QDir::toNativeSeparators(path));
        connect(link, &QLabel::linkActivated, this, [this, path] { emit OpenRecent(path); });
    }
    // Named as the menu names them, the user beside the address; the
    // password is never part of the list. A long path on the server is
    // shortened in its middle (the whole address is in the tip), so that it
    // never widens the window; the server and the user stay whole.
    const QFontMetrics metrics = fontMetrics();
    for (int i = 0; i < servers.size(); ++i) {
        const TServerProject& server = servers[i];
        const QString address = server.Address();
        const QString path = address.endsWith(server.Database) ? server.Database : QString();
        const QString head = QStringLiteral("%1 — сервер %2")
                                 .arg(QFileInfo(server.Database).fileName(),
                                      address.left(address.size() - path.size()));
        const QString tail =
            server.User.isEmpty() ? QString() : QStringLiteral(", пользователь ") + server.User;
        // Some of the path stays even beside a long project name: an
        // address cut down to "host:" reads as a fault.
        const int room =
            std::max(metrics.averageCharWidth() * 72 - metrics.horizontalAdvance(head + tail),
                     metrics.averageCharWidth() * 20);
        const QString text = head + metrics.elidedText(path, Qt::ElideMiddle, room) + tail;
        QLabel* link = addLink(
            QStringLiteral("lnkRecentServer%1").arg(i + 1), text,
            QStringLiteral("Проект на сервере %1, пользователь %2").arg(address, server.User));
        connect(link, &QLabel::linkActivated, this,
                [this, server] { emit OpenRecentServer(server); });
    }
}

bool IsMeterSetUp(int portNumber)
{
    const TIniFile ini(TAppPaths::SettingsFile());
    return portNumber != 1 || IsPortMapped(ini, 1) || !TPortChoice::Device().isEmpty();
}

bool StartDemoMeter(QObject* owner, QString* error)
{
    QString tool =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tnz-demo-port"));
    if (!QFileInfo(tool).isExecutable())
        tool = QStandardPaths::findExecutable(QStringLiteral("tnz-demo-port"));
    if (tool.isEmpty()) {
        *error = Tr("Не найдена программа демо-прибора tnz-demo-port.");
        return false;
    }
    // Stopped with the window; it also ends by itself once the program has
    // ended, however that happened.
    auto* demo = new TDemoMeter(owner);
    QProcess* meter = demo->Process;
    meter->setObjectName(QStringLiteral("DemoMeterProcess"));
    meter->setStandardOutputFile(QProcess::nullDevice());
    meter->setStandardErrorFile(QProcess::nullDevice());
    meter->start(tool, {QCoreApplication::applicationFilePath()});
    if (!meter->waitForStarted(5000)) {
        *error = Tr("Не удалось запустить демо-прибор: %1").arg(meter->errorString());
        delete demo;
        return false;
    }
    return true;
}
