#pragma once

#include <QLocalServer>
#include <QObject>
#include <functional>

namespace velloway {

// One running application per user: a second launch finds the first through a local socket
// in the user's runtime folder, asks it to show its settings, and ends. The request carries
// the second launch's XDG activation token, when its launcher gave it one, so that the window
// may come forward under Wayland too.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `socketPath` empty: the user's runtime folder ($XDG_RUNTIME_DIR), else a private folder
    // with the user id in the name in the temporary folder, trusted only when this user owns
    // it; none (no single instance) when that folder belongs to someone else.
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);

    // Asks a running instance to show its settings, handing it `activationToken` when there
    // is one; true when it answered.
    bool askRunningToShow(const QString& activationToken = {}) const;
    // Listens for later launches, calling `onShow` with each one's activation token (empty
    // when it had none); false when the socket could not be made (the application then runs on
    // without it).
    bool listen(std::function<void(const QString& activationToken)> onShow);
    const QString& socketPath() const { return path_; }

private:
    void answer(QLocalSocket* socket);

    QString path_;
    QLocalServer server_;
    std::function<void(const QString&)> onShow_;
};

} // namespace velloway
