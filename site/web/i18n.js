// The page's texts in the window's three languages, and the language chosen.
// The words the window already uses (present, gone, dwell, reads, device...)
// are written as the window writes them.

const LANGUAGES = [
  { code: 'en', label: 'English' },
  { code: 'zh-CN', label: '简体中文' },
  { code: 'zh-TW', label: '繁體中文' },
];

// key: [English, Simplified, Traditional]; %1, %2 are filled in by t().
const TEXTS = {
  title: ['Kestrin site console', 'Kestrin 站点控制台', 'Kestrin 站點控制台'],
  language: ['Language', '语言', '語言'],
  navReaders: ['Readers', '读卡机', '讀卡機'],
  navTags: ['Tags', '标签', '標籤'],
  navHistory: ['History', '历史记录', '歷史記錄'],
  live: ['Live', '即时', '即時'],
  liveOpen: ['Live: connected', '即时: 已连线', '即時: 已連線'],
  liveLost: ['Live: connection lost, reconnecting', '即时: 连线中断, 重新连线中', '即時: 連線中斷, 重新連線中'],
  liveEmpty: ['Arrives and leaves appear here as they happen.', '到达和离开会即时显示在这里。', '到達和離開會即時顯示在這裡。'],
  loading: ['Loading…', '载入中…', '載入中…'],
  none: ['none', '无', '無'],
  reader: ['Reader', '读卡机', '讀卡機'],
  state: ['State', '状态', '狀態'],
  device: ['Device', '装置', '裝置'],
  speed: ['Speed', '通讯速度', '通訊速度'],
  readsPerS: ['Reads/s', '每秒次数', '每秒次數'],
  readsTotal: ['Reads', '读取次数', '讀取次數'],
  waiting: ['Waiting (disk / memory)', '等待中 (磁碟 / 记忆体)', '等待中 (磁碟 / 記憶體)'],
  lastRead: ['Last read', '最后读取', '最後讀取'],
  firstRead: ['First seen', '首次读取', '首次讀取'],
  present: ['present', '在场', '在場'],
  gone: ['gone', '已离开', '已離開'],
  tagsPresent: ['Tags present', '在场标签', '在場標籤'],
  zone: ['Zone', '区域', '區域'],
  since: ['Since', '起始时间', '起始時間'],
  online: ['online', '在线', '在線'],
  offline: ['offline', '离线', '離線'],
  'no-reader': ['no reader', '读卡机没有连线', '讀卡機沒有連線'],
  noReaders: ['No reader has published on the broker yet.', '尚无读卡机在代理伺服器上发布讯息。', '尚無讀卡機在代理伺服器上發布訊息。'],
  unknownReader: ['There is no reader %1 on the broker.', '代理伺服器上没有读卡机 %1。', '代理伺服器上沒有讀卡機 %1。'],
  unknownTag: ['Tag %1 has no visit and is present nowhere.', '标签 %1 没有到访记录, 也不在任何读卡机。', '標籤 %1 沒有到訪記錄, 也不在任何讀卡機。'],
  tag: ['Tag', '标签', '標籤'],
  name: ['Name', '名称', '名稱'],
  nowAt: ['Now at', '目前位置', '目前位置'],
  presentAt: ['Present at', '在场于', '在場於'],
  nowhere: ['present at no reader', '不在任何读卡机', '不在任何讀卡機'],
  search: ['Search by tag or name', '以标签或名称搜寻', '以標籤或名稱搜尋'],
  noTags: ['No tag matches.', '没有符合的标签。', '沒有符合的標籤。'],
  visits: ['Visits', '到访记录', '到訪記錄'],
  recentVisits: ['Recent visits', '最近到访', '最近到訪'],
  noVisits: ['No visits.', '没有到访记录。', '沒有到訪記錄。'],
  moves: ['Moves', '移动记录', '移動記錄'],
  noMoves: ['No moves.', '没有移动记录。', '沒有移動記錄。'],
  from: ['From', '从', '從'],
  to: ['To', '到', '到'],
  time: ['Time', '时间', '時間'],
  arrived: ['Arrived', '到达', '到達'],
  left: ['Left', '离开', '離開'],
  dwell: ['Dwell', '停留时间', '停留時間'],
  arrive: ['arrive', '到达', '到達'],
  leave: ['leave', '离开', '離開'],
  limit: ['Rows at most', '最多行数', '最多列數'],
  show: ['Show', '显示', '顯示'],
  exportCsv: ['Export CSV', '汇出 CSV', '匯出 CSV'],
  historyHint: ['Times are in this browser\'s time zone.', '时间以此浏览器的时区显示。', '時間以此瀏覽器的時區顯示。'],
  badTime: ['"%1" is not a date and time; pick one in the field.', '"%1" 不是日期和时间; 请在栏位中选择。', '"%1" 不是日期和時間; 請在欄位中選擇。'],
  settings: ['Parameter Setting', '参数设定', '參數設定'],
  reader_id: ['Reader ID', '读卡机编号', '讀卡機編號'],
  gain: ['Gain', '增益', '增益'],
  address: ['Address', '位址', '位址'],
  frequency: ['Frequency', '频率', '頻率'],
  channel: ['Channel', '通道', '通道'],
  rssi_level: ['RSSI level', 'RSSI 等级', 'RSSI 等級'],
  exciter_ids: ['Exciter ID', '激发器代号', '激發器代號'],
  reset: ['Reader Reset', '读卡机重开', '讀卡機重開'],
  readBack: ['Read', '读回', '讀回'],
  range: ['%1 to %2', '%1 至 %2', '%1 至 %2'],
  controlOff: ['Changes are off: %1', '无法变更: %1', '無法變更: %1'],
  controlOffNoReason: ['Changes are off for this reader.', '此读卡机无法变更。', '此讀卡機無法變更。'],
  sending: ['Sending %1 to %2…', '正在送出 %1 到 %2…', '正在送出 %1 到 %2…'],
  outOfRange: ['%1 takes a whole number from %2 to %3; the old value stays.', '%1 须为 %2 至 %3 的整数; 保留原来的值。', '%1 須為 %2 至 %3 的整數; 保留原來的值。'],
  oldValueStays: ['%1 The old value stays.', '%1 保留原来的值。', '%1 保留原來的值。'],
  httpError: ['The console answered %1 for %2; reload the page and try again.', '控制台对 %2 回应 %1; 请重新载入页面再试。', '控制台對 %2 回應 %1; 請重新載入頁面再試。'],
  netError: ['The console could not be reached (%1); check that it runs and reload the page.', '无法连线到控制台 (%1); 请确认它在执行中并重新载入页面。', '無法連線到控制台 (%1); 請確認它在執行中並重新載入頁面。'],
};

const STORE_KEY = 'kestrin.language';
let current = 0;

// The language of a navigator.language text: Chinese of Taiwan, Hong Kong,
// Macau or in traditional script is Traditional, other Chinese Simplified,
// anything else English.
export function languageFor(tag) {
  const t = String(tag || '').toLowerCase();
  if (!t.startsWith('zh')) return 'en';
  return /hant|-tw|-hk|-mo/.test(t) ? 'zh-TW' : 'zh-CN';
}

function indexOf(code) {
  const i = LANGUAGES.findIndex((l) => l.code === code);
  return i < 0 ? 0 : i;
}

export function initLanguage() {
  let stored = null;
  try { stored = localStorage.getItem(STORE_KEY); } catch (e) { /* storage off: the browser's language */ }
  const code = stored && LANGUAGES.some((l) => l.code === stored) ? stored : languageFor(navigator.language);
  setLanguage(code, false);
}

export function setLanguage(code, remember = true) {
  current = indexOf(code);
  document.documentElement.lang = LANGUAGES[current].code;
  if (remember) {
    try { localStorage.setItem(STORE_KEY, LANGUAGES[current].code); } catch (e) { /* not remembered */ }
  }
}

export const languages = () => LANGUAGES;
export const language = () => LANGUAGES[current].code;

// The text of a key in the current language, %1... replaced by the arguments;
// a key without a text is shown as it is (a state the page does not know).
export function t(key, ...args) {
  const row = TEXTS[key];
  let s = row ? row[current] : String(key);
  args.forEach((a, i) => { s = s.split('%' + (i + 1)).join(String(a)); });
  return s;
}

export const hasText = (key) => Object.prototype.hasOwnProperty.call(TEXTS, key);
