#include "settings/GeneralView.h"

#include "bridge/AppInfo.h"
#include "hosting/SessionManager.h"
#include "settings/Footnote.h"
#include "settings/Icons.h"
#include "settings/ImportCommand.h"
#include "settings/Look.h"
#include "support/LinuxWording.h"
#include "ui/Alerts.h"
#include "ui/PlainText.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace velloway {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QVBoxLayout* layoutOf(QGroupBox* group) {
    return static_cast<QVBoxLayout*>(group->layout());
}

} // namespace

GeneralView::GeneralView(SessionManager& manager, Updater& updater, LoginItem loginItem,
                         std::shared_ptr<const MIDISetupSource> midiSetup, QWidget* parent)
    : QWidget(parent), manager_(manager), updater_(updater), loginItem_(std::move(loginItem)),
      midiSetup_(std::move(midiSetup)), signals_(manager) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const auto [area, layout] = Look::scrollingForm(this);
    layout->addWidget(makeStartup());
    layout->addWidget(makeUpdates());
    if (canImportFrom(*midiSetup_)) {
        layout->addWidget(makeImport());
    }
    layout->addWidget(makeDiscovery());
    layout->addWidget(makeGuide());
    layout->addStretch();
    outer->addWidget(area);

    const auto followUpdates = [this](const auto&) { refreshUpdates(); };
    subscriptions_.push_back(updater_.available.subscribe(followUpdates));
    subscriptions_.push_back(updater_.checking.subscribe(followUpdates));
    subscriptions_.push_back(updater_.lastError.subscribe(followUpdates));
    subscriptions_.push_back(updater_.lastChecked.subscribe(followUpdates));
    connect(&signals_, &ManagerSignals::localNetworkDeniedChanged, this,
            &GeneralView::refreshDiscovery);
    refreshUpdates();
    refreshDiscovery();
}

QWidget* GeneralView::makeStartup() {
    auto* group = Look::section(QStringLiteral("Startup"), this);
    openAtLogin_ = new QCheckBox(QStringLiteral("Open at login"), group);
    openAtLogin_->setChecked(loginItem_.status() == LoginItem::Status::enabled);
    connect(openAtLogin_, &QCheckBox::toggled, this, &GeneralView::openAtLoginChanged);
    layoutOf(group)->addWidget(openAtLogin_);
    layoutOf(group)->addWidget(new Footnote(
        QStringLiteral("When the app opens, it turns on each session set to \u201CTurn on when "
                       "the app opens\u201D."),
        group));
    return group;
}

QWidget* GeneralView::makeUpdates() {
    auto* group = Look::section(QStringLiteral("Updates"), this);
    auto* version = new QFormLayout;
    version->addRow(QStringLiteral("Version"), new PlainLabel(AppInfo::version(), group));
    layoutOf(group)->addLayout(version);
    automatic_ = new QCheckBox(QStringLiteral("Check for updates automatically"), group);
    automatic_->setChecked(updater_.automatic());
    automatic_->setEnabled(updater_.isConfigured());
    connect(automatic_, &QCheckBox::toggled, this, [this](bool on) { updater_.setAutomatic(on); });
    layoutOf(group)->addWidget(automatic_);

    auto* row = new QHBoxLayout;
    status_ = new PlainLabel(group);
    status_->setWordWrap(true);
    row->addWidget(status_, 1);
    install_ = new QPushButton(QStringLiteral("Install\u2026"), group);
    connect(install_, &QPushButton::clicked, this, [this] {
        if (const auto& latest = updater_.available.get()) {
            updater_.offer(*latest);
        }
    });
    row->addWidget(install_);
    spinner_ = new QProgressBar(group);
    spinner_->setRange(0, 0); // busy
    spinner_->setMaximumWidth(60);
    spinner_->setAccessibleName(QStringLiteral("Checking for updates"));
    row->addWidget(spinner_);
    checkNow_ = new QPushButton(QStringLiteral("Check Now"), group);
    connect(checkNow_, &QPushButton::clicked, this, [this] { updater_.check(true); });
    row->addWidget(checkNow_);
    layoutOf(group)->addLayout(row);
    layoutOf(group)->addWidget(new Footnote(
        QStringLiteral("Automatic checks never interrupt you. When there's a new version, the "
                       "menu shows \u201CInstall Update\u2026\u201D."),
        group));
    return group;
}

QWidget* GeneralView::makeImport() {
    import_ = Look::section(text(LinuxWording::importSectionTitle), this);
    auto* row = new QHBoxLayout;
    auto* explanation = new PlainLabel(text(LinuxWording::importExplanation), import_);
    explanation->setWordWrap(true);
    row->addWidget(explanation, 1);
    auto* button = new QPushButton(QStringLiteral("Import\u2026"), import_);
    connect(button, &QPushButton::clicked, this,
            [this] { importFromAudioMIDISetup(manager_, *midiSetup_); });
    row->addWidget(button);
    layoutOf(import_)->addLayout(row);
    layoutOf(import_)->addWidget(new Footnote(text(LinuxWording::importFootnote), import_));
    return import_;
}

QWidget* GeneralView::makeDiscovery() {
    discovery_ = Look::section(text(LinuxWording::discoverySectionTitle), this);
    auto* note = Look::iconNote(QStyle::SP_MessageBoxWarning, *layoutOf(discovery_), discovery_);
    Look::setTextColor(*note, Look::warning());
    Look::showNote(*note, text(LinuxWording::discoveryOffForSessions));
    return discovery_;
}

QWidget* GeneralView::makeGuide() {
    auto* group = Look::section(QStringLiteral("Where to find this app"), this);
    auto* intro = new PlainLabel(text(LinuxWording::whereToFind), group);
    intro->setWordWrap(true);
    layoutOf(group)->addWidget(intro);
    auto* dots = new QVBoxLayout;
    dots->setSpacing(6);
    for (const auto& [color, meaning] :
         {std::pair{StatusColor::green,
                    QStringLiteral("Green: every session that's on has all its peers connected.")},
          std::pair{StatusColor::yellow, QStringLiteral("Yellow: some peers are connected and the "
                                                        "rest are being retried.")},
          std::pair{StatusColor::red, QStringLiteral("Red: no session is on, or none of their "
                                                     "peers is connected.")}}) {
        auto* line = new QHBoxLayout;
        auto* dot = new PlainLabel(group);
        dot->setPixmap(Icons::dot(color, 12, palette()));
        line->addWidget(dot);
        auto* label = new PlainLabel(meaning, group);
        label->setWordWrap(true);
        line->addWidget(label, 1);
        dots->addLayout(line);
    }
    layoutOf(group)->addLayout(dots);
    auto* hint = new PlainLabel(text(LinuxWording::reopenHint), group);
    hint->setWordWrap(true);
    Look::makeSecondary(*hint);
    layoutOf(group)->addWidget(hint);
    return group;
}

void GeneralView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The entry may have been changed elsewhere (the tray menu, another program).
    openAtLogin_->setChecked(loginItem_.status() == LoginItem::Status::enabled);
}

void GeneralView::openAtLoginChanged(bool on) {
    const bool enabled = loginItem_.status() == LoginItem::Status::enabled;
    if (on == enabled) {
        return; // the pane itself showed the entry's state
    }
    Alerts::setLoginItemShowingErrors(loginItem_, on);
    openAtLogin_->setChecked(loginItem_.status() == LoginItem::Status::enabled);
}

QString GeneralView::updateStatus(const Updater& updater) {
    if (const auto& latest = updater.available.get()) {
        return QStringLiteral("Version %1 is available.").arg(latest->version);
    }
    if (!updater.isConfigured()) {
        return QStringLiteral("This build doesn't check for updates.");
    }
    if (const auto& error = updater.lastError.get()) {
        return QStringLiteral("Last check failed: %1").arg(*error);
    }
    if (const auto& checked = updater.lastChecked.get()) {
        return QStringLiteral("Up to date (checked %1)")
            .arg(QLocale::system().toString(checked->time(), QLocale::ShortFormat));
    }
    return {};
}

void GeneralView::refreshUpdates() {
    const bool available = updater_.available.get().has_value();
    status_->setText(updateStatus(updater_));
    if (available) {
        Look::setTextColor(*status_, palette().color(QPalette::Link));
    } else {
        Look::makeSecondary(*status_);
    }
    install_->setVisible(available);
    spinner_->setVisible(updater_.checking.get());
    checkNow_->setEnabled(!updater_.checking.get() && updater_.isConfigured());
}

void GeneralView::refreshDiscovery() {
    discovery_->setVisible(manager_.localNetworkDenied().get());
}

} // namespace velloway
