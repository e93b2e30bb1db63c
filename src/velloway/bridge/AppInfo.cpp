#include "bridge/AppInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace velloway::AppInfo {

QString bundleFolder(const QString& executablePath) {
    return QDir::cleanPath(QFileInfo(executablePath).absoluteDir().absoluteFilePath(".."));
}

QString bundleFolder() {
    return bundleFolder(QCoreApplication::applicationFilePath());
}

QJsonObject readProperties(const QString& folder) {
    QFile file(QDir(folder).absoluteFilePath("Info.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject properties() {
    return readProperties(bundleFolder());
}

QString buildVersion() {
    return QStringLiteral(VELLOWAY_VERSION);
}

QString versionFrom(const QJsonObject& properties, const QString& fallback) {
    const auto value = properties.value("CFBundleShortVersionString");
    return value.isString() ? value.toString() : fallback;
}

QString version() {
    return versionFrom(properties());
}

} // namespace velloway::AppInfo
