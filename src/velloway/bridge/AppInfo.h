#pragma once

#include <QJsonObject>
#include <QString>

// Facts about the running application. A release is a relocatable folder, "Velloway/", with
// the programs in "bin/" and the information properties in "Info.json"; a build installed
// elsewhere has no such file and answers from the build itself.
namespace velloway::AppInfo {

// The bundle folder of a program at `executablePath`: two levels above it.
QString bundleFolder(const QString& executablePath);
// The running program's bundle folder.
QString bundleFolder();
// The information properties in the bundle's "Info.json"; empty when the file is missing or
// is not a JSON object.
QJsonObject readProperties(const QString& bundleFolder);
// The properties of the running program's bundle.
QJsonObject properties();

// The version the program was built as.
QString buildVersion();
// "CFBundleShortVersionString" when it is text, else `fallback` (the build's version).
QString versionFrom(const QJsonObject& properties, const QString& fallback = buildVersion());
// The running version.
QString version();

} // namespace velloway::AppInfo
