#pragma once

#include <QLocalServer>
#include <QObject>
#include <functional>

namespace velloway {

// One running application per user: a second launch finds the first through a local socket
// in the user's runtime folder, asks it to show its settings, and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `socketPath` empty: the user's runtime folder ($XDG_RUNTIME_DIR), else a private folder
    // with the user id in the name in the temporary folder, trusted only when this user owns
    // it; none (no single instance) when that folder belongs to someone else.
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);

    // Asks a running instance to show its settings; true when one answered.
    bool askRunningToShow() const;
    // Listens for later launches, calling `onShow` for each; false when the socket could
    // not be made (the application then runs on without it).
    bool listen(std::function<void()> onShow);
    const QString& socketPath() const { return path_; }

private:
    void answer(QLocalSocket* socket);

    QString path_;
    QLocalServer server_;
    std::function<void()> onShow_;
};

} // namespace velloway
