#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

class MoxJumpMatcher;

namespace MoxJump {

using ItemId = quint32;

struct MatcherCtorParams {
    QObject* parent = nullptr;
    QWidget* context = nullptr;
    const void* style = nullptr;
};
}

// A source of quick-switcher rows; one matcher per open popup.
class IMoxJumpProvider {
public:
    virtual ~IMoxJumpProvider();
    virtual MoxJumpMatcher* createJumpMatcher(const MoxJump::MatcherCtorParams& params) = 0;
};

#define IMoxJumpProvider_iid "Moxtrel.IMoxJumpProvider"
Q_DECLARE_INTERFACE(IMoxJumpProvider, IMoxJumpProvider_iid)

// The matcher base; the popup that drives matchers arrives with the quick switcher.
class MoxJumpMatcher : public QObject {
    Q_OBJECT
public:
    explicit MoxJumpMatcher(const MoxJump::MatcherCtorParams& params);
    ~MoxJumpMatcher() override;

    virtual void setQueryString(const QString& query) = 0;

protected:
    QPointer<QWidget> context;
    const void* style;
};

// The registry of quick-switcher providers, in registration order.
class MoxJumpManager : public QObject {
    Q_OBJECT
public:
    explicit MoxJumpManager(QObject* parent = nullptr);
    ~MoxJumpManager() override;

    void addJumpProvider(QObject* provider);
    void removeJumpProvider(QObject* provider);
    QVector<IMoxJumpProvider*> jumpProviders() const { return providers; }

signals:
    void providerAdded(IMoxJumpProvider* provider);
    void providerRemoved(IMoxJumpProvider* provider);

private:
    QVector<IMoxJumpProvider*> providers;
};

namespace MoxJump {
extern MoxJumpManager* g_moxJumpManager;
}

class QLineEdit;

// The quick-switcher popup of a chat window. For now it holds only its input;
// the result list arrives with the matchers that fill it.
class MoxJumpView : public QWidget {
    Q_OBJECT
public:
    explicit MoxJumpView(QWidget* parent = nullptr);
    ~MoxJumpView() override;

    void setFocusAndSelectAllInputText();
    void getNewResultsWithCurrentInput();
    QLineEdit* input() const { return inputEdit; }

signals:
    void dismissed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* inputEdit;
};

// The provider of the built-in views (notifications and accounts).
class MoxBuiltinJumpProvider : public QObject, public IMoxJumpProvider {
    Q_OBJECT
    Q_INTERFACES(IMoxJumpProvider)
public:
    explicit MoxBuiltinJumpProvider(QObject* parent = nullptr);
    ~MoxBuiltinJumpProvider() override;

    MoxJumpMatcher* createJumpMatcher(const MoxJump::MatcherCtorParams& params) override;
};
