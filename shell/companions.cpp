#include "shell/companions.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QShortcut>

#include "i18n/companion_texts.h"
#include "shell/frm_module.h"

namespace kestrin {

namespace {

constexpr Qt::Key kKeys[] = {Qt::Key_F2, Qt::Key_F3, Qt::Key_F4};
constexpr Tx kMenuTexts[] = {Tx::MenuTagList, Tx::MenuTraffic, Tx::MenuPorts};

}  // namespace

Companions::Companions(TfrmModule& main, SharedState& state, SettingsStore& store, PortLister ports,
                       WallClock clock)
    : QObject(&main),
      main_(main),
      state_(state),
      store_(store),
      ports_(std::move(ports)),
      tagModel_(std::move(clock)),
      trafficModel_(recorder_) {
  if (!ports_)
    ports_ = [&store] {
      link::SystemPortMap map([&store] { return store.LoadPorts(); });
      return link::ListPorts(map);
    };
  // Application-wide, so that they work from the companions too. While an
  // operation has the main window disabled, its keys do not reach here.
  for (int i = 0; i < 3; ++i) {
    auto* shortcut = new QShortcut(QKeySequence(kKeys[i]), &main_);
    shortcuts_[i] = shortcut;
    shortcut->setContext(Qt::ApplicationShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, i] { open(static_cast<Which>(i)); });
  }
  // Right-click anywhere on the main window: every control passes its
  // context-menu event here first (the scroll bars would show their own).
  main_.installEventFilter(this);
  for (QWidget* w : main_.findChildren<QWidget*>()) w->installEventFilter(this);
  connect(&main_, &TfrmModule::languageChanged, this, &Companions::applyLanguage);
  tagModel_.watchReading([this] { return state_.TagReading; });
  applyLanguage();
}

Companions::~Companions() {
  // Windows still open when the program ends keep their places too. The
  // windows, the menu and the shortcuts live on the main window but show this
  // object's data: they go with it.
  for (CompanionWindow* w : windows_) {
    if (w && w->isVisible()) w->savePlace();
    delete w;
  }
  delete menu_;
  for (QShortcut* s : shortcuts_) delete s;
}

CompanionWindow& Companions::window(Which which) {
  CompanionWindow*& w = windows_[which];
  if (!w) {
    switch (which) {
      case TagList: w = new TagListWindow(tagModel_, store_, &main_); break;
      case Traffic: w = new TrafficWindow(trafficModel_, store_, &main_); break;
      case Ports:
        w = new PortListWindow(
            ports_, [this] { return state_.ScanCommNo; }, store_, &main_);
        break;
    }
    w->setLanguage(state_.LanguageIndex);
  }
  return *w;
}

void Companions::open(Which which) { window(which).open(&main_); }

bool Companions::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ContextMenu) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && w->window() == &main_) {
      showMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void Companions::showMenu(const QPoint& globalPos) {
  if (!menu_) {
    menu_ = new QMenu(&main_);
    menu_->setObjectName(QStringLiteral("companionMenu"));
    for (int i = 0; i < 3; ++i) {
      QAction* a = menu_->addAction(QString());
      a->setObjectName(QStringLiteral("actCompanion%1").arg(i));
      connect(a, &QAction::triggered, this, [this, i] { open(static_cast<Which>(i)); });
    }
    applyLanguage();
  }
  menu_->popup(globalPos);
}

void Companions::applyLanguage() {
  const int lang = state_.LanguageIndex;
  main_.widget(Ctl::pnCardID)->setToolTip(Text(Tx::TagPanelTip, lang));
  for (CompanionWindow* w : windows_)
    if (w) w->setLanguage(lang);
  if (menu_) {
    QFont f = menu_->font();
    f.setFamilies(main_.font().families());
    f.setBold(false);
    menu_->setFont(f);
    const QList<QAction*> actions = menu_->actions();
    for (int i = 0; i < 3 && i < actions.size(); ++i)
      actions[i]->setText(Text(kMenuTexts[i], lang) + QLatin1Char('\t') +
                          QKeySequence(kKeys[i]).toString(QKeySequence::NativeText));
  }
}

}  // namespace kestrin
