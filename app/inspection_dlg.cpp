// The inspection window as a window: members and their start values, tables, painting while
// minimised, the key filter and the teardown.
#include "app/inspection_dlg.h"

#include "web/station_page_options.h"

#include <optional>

#include "components/runtime/call.h"
#include "framework/data_exchange.h"
#include "framework/error_boundary.h"
#include "framework/paint_dc.h"
#include "framework/win_app.h"
#include "inspection/measurement.h"
#include "res/resource_ids.h"
#include "station/station_options.h"

const MessageMapEntry CInspectionDlg::messageEntries[] = {
    MessageEntry<WM_SYSCOMMAND, &CInspectionDlg::OnSysCommand>(),
    MessageEntry<WM_INITMENUPOPUP, &CInspectionDlg::OnInitMenuPopup>(),
    MessageEntry<WM_PAINT, &CInspectionDlg::OnPaint>(),
    MessageEntry<WM_QUERYDRAGICON, &CInspectionDlg::OnQueryDragIcon>(),
    MessageEntry<WM_SIZE, &CInspectionDlg::OnSize>(),
    CommandEntry<BN_CLICKED, IDC_LOAD_IMAGE, &CInspectionDlg::OnLoadImage>(),
    CommandEntry<BN_CLICKED, IDC_SAVE_IMAGE, &CInspectionDlg::OnSaveImage>(),
    CommandEntry<BN_CLICKED, IDC_GRAB, &CInspectionDlg::OnGrab>(),
    CommandEntry<BN_CLICKED, IDC_RECALC, &CInspectionDlg::OnRecalculate>(),
    MessageEntry<WM_DESTROY, &CInspectionDlg::OnDestroy>(),
};
const MessageMap CInspectionDlg::messageMap{&CDialog::messageMap, messageEntries};

// MouseDown (1) and MouseMove (3) of the display control; its other events are not handled.
const EventSinkEntry CInspectionDlg::eventSinkEntries[] = {
    SinkEntry<IDC_DISPLAY, 1, &CInspectionDlg::OnDisplayMouseDown>(),
    SinkEntry<IDC_DISPLAY, 3, &CInspectionDlg::OnDisplayMouseMove>(),
};
const EventSinkMap CInspectionDlg::eventSinkMap{&CDialog::eventSinkMap, eventSinkEntries};

CInspectionDlg::CInspectionDlg(CWnd* pParent)
    : CDialog(IDD_INSPECTION, pParent),
      m_dRefDensity(Criteria{}.reference),
      m_dTolerance(Criteria{}.tolerance),
      m_strJudgement("??"),
      m_hIcon(AfxGetApp()->LoadIcon(IDR_MAINFRAME)),
      m_bCameraActive(false),
      m_live([this] { OnGrab(); },
             [this](std::optional<double> reference, std::optional<double> tolerance) {
               m_dRefDensity = reference.value_or(m_dRefDensity);
               m_dTolerance = tolerance.value_or(m_dTolerance);
             },
             [this](const ComponentError& error) { m_station.CameraFailed(error); }),
      // The line's requests, done with the window's own steps: Grab or 再計算, the criteria as
      // typed (shown, measured next time), the circle as dragged (measured); inside the error
      // boundary, as the window's own handlers run.
      m_stationClient(
          {.criteriaReadable =
               [this] {
                 // As the exchange reads them, but without its box.
                 return ParseExchangeNumber(GetDlgItem(IDC_REF_DENSITY)->GetWindowText()) &&
                        ParseExchangeNumber(GetDlgItem(IDC_TOLERANCE)->GetWindowText());
               },
           .measureAgain = [this] { OnRecalculate(); },
           .grabAndMeasure = [this] { OnGrab(); },
           .criteriaChanged =
               [this] {
                 RunInErrorBoundary(GetSafeHwnd(), [this] {
                   m_dRefDensity = m_station.CriteriaInUse().reference;
                   m_dTolerance = m_station.CriteriaInUse().tolerance;
                   UpdateData(FALSE);
                 });
               },
           .circleChanged = [this] { RunInErrorBoundary(GetSafeHwnd(), [this] { Measure(); }); },
           // Outside the error boundary: the station makes a failure a notice, no box.
           .openRecipe = [this](const std::string& path, const RecipeFile& file) { return OpenLineRecipe(path, file); },
           .notice =
               [this](const StationNotice& notice) {
                 m_signs.ShowNotice(QString::fromStdString(notice.text + "\n(" + notice.detail + ")"));
               }}) {
  m_station.AddSink(m_trend);
}

CInspectionDlg::~CInspectionDlg() = default;

void CInspectionDlg::AnswerStartUpWith(const StartupOptions& options) {
  m_startupAnswers = StartupAnswers(options);
  StationSinks sinks = SinksFor(options);
  m_trend.ReadPeriodsFrom(sinks.results, options.shift);
  m_station.UseSinks(std::move(sinks));
  m_page = StationPageFor(options, m_stationThread, [this] { return m_station.Summary(); });
  if (m_page) m_station.AddSink(*m_page);
}

void CInspectionDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_CENTER_X, m_strCenterX);
  DDX_Text(pDX, IDC_CENTER_Y, m_strCenterY);
  DDX_Text(pDX, IDC_RADIUS, m_strRadius);
  DDX_Text(pDX, IDC_MEAN, m_strMean);
  DDX_Text(pDX, IDC_TIME, m_strTime);
  // A live frame is judged with the criteria last taken from the boxes and leaves their texts
  // alone: the operator may be typing into one.
  if (!m_live.InFrame()) {
    DDX_Text(pDX, IDC_REF_DENSITY, m_dRefDensity);
    DDX_Text(pDX, IDC_TOLERANCE, m_dTolerance);
  }
  DDX_Text(pDX, IDC_JUDGEMENT, m_strJudgement);
}

void CInspectionDlg::OnPaint() {
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  const int cxIcon = GetSystemMetrics(SM_CXICON);
  const int cyIcon = GetSystemMetrics(SM_CYICON);
  CRect rect;
  GetClientRect(&rect);
  const int x = (rect.Width() - cxIcon + 1) / 2;
  const int y = (rect.Height() - cyIcon + 1) / 2;
  dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CInspectionDlg::OnQueryDragIcon() { return m_hIcon; }

BOOL CInspectionDlg::PreTranslateMessage(MSG* pMsg) {
  // Enter and Escape reach the focused control like any other key: they press no button and
  // never end the window, which only its close command ends.
  if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_RETURN || pMsg->wParam == VK_ESCAPE)) return FALSE;
  if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_F5) {
    ToggleLive();
    return TRUE;
  }
  if (const CWnd* display = GetDlgItem(IDC_DISPLAY); pMsg->message == WM_KEYDOWN && display &&
                                                     pMsg->hwnd == display->GetSafeHwnd() &&
                                                     OnDisplayKeyDown(pMsg->wParam)) {
    return TRUE;
  }
  return CDialog::PreTranslateMessage(pMsg);
}

void CInspectionDlg::OnDestroy() {
  CDialog::OnDestroy();
  // Before the camera closes: the waiting thread must be gone.
  m_live.Stop();
  // An edit still settling is an inspection for every sink; then the sinks close, the line's
  // first, so that no trigger grabs any more.
  m_station.Close();
  if (m_bCameraActive) m_station.CloseCamera();
}
