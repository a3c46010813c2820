#pragma once
// The inspection window: the image in the display control, the inspection circle's read-outs,
// the mean density and its processing time, the judgement criteria and the verdict.
#include <optional>
#include <string>

#include "app/display_signs/display_signs.h"
#include "app/image_files/picture_folder.h"
#include "app/live/live_mode.h"
#include "app/recipe/recipe_control.h"
#include "app/startup_answers.h"
#include "app/station_client/drag_end_watch.h"
#include "app/station_client/qt_station_thread.h"
#include "app/station_client/window_client.h"
#include "app/trend/trend.h"
#include "components/imaging_interfaces.h"
#include "components/runtime/component_ref.h"
#include "framework/dialog.h"
#include "inspection/measurement.h"
#include "options/command_line.h"
#include "station/station.h"
#include "web/station_page_sink.h"

class CInspectionDlg : public CDialog {
 public:
  explicit CInspectionDlg(CWnd* pParent = nullptr);
  // The members go in reverse order of declaration: the seven references first, m_stopwatch
  // to m_circle, then the texts. Nothing is closed here; the camera closes with the window.
  ~CInspectionDlg() override;

  // Dialog data, bound to the controls in this order (DoDataExchange).
  std::string m_strCenterX;
  std::string m_strCenterY;
  std::string m_strRadius;
  std::string m_strMean;
  std::string m_strTime;
  double m_dRefDensity;
  double m_dTolerance;
  std::string m_strJudgement;
  HICON m_hIcon;
  bool m_bCameraActive;
  ComponentRef<ICircleShape> m_circle;
  ComponentRef<IPointShape> m_anchor;
  ComponentRef<IImageDisplay> m_display;
  ComponentRef<IImageBuffer> m_image;
  ComponentRef<IVideoCapture> m_video;
  ComponentRef<IImageFile> m_imageFile;
  ComponentRef<IStopwatch> m_stopwatch;

  // One measurement cycle: criteria in, circle drawn, read-outs, timed mean, verdict, all out.
  void Measure();
  // The verdict on a mean against the reference density and the tolerance.
  void Judge(double mean);

  // The camera start after the video settings dialog: false when a failure was reported to the
  // operator and the initialisation must end at once.
  bool StartCamera(BOOL bNoCamera, const std::string& strSettingsFile);

  // The command line's answers, handed in before the window runs: a picture to load, the
  // settings dialog's answers, and the station's sinks (the results log and database, the line).
  void AnswerStartUpWith(const StartupOptions& options);
  // Live mode, for those who watch it run.
  const LiveMode& Live() const { return m_live; }
  // The station the window inspects with, for those who drive it as the line does.
  Station& InspectionStation() { return m_station; }

  BOOL PreTranslateMessage(MSG* pMsg) override;
  BOOL OnInitDialog() override;

  static const MessageMapEntry messageEntries[];
  static const MessageMap messageMap;
  const MessageMap* GetMessageMap() const override { return &messageMap; }
  static const EventSinkEntry eventSinkEntries[];
  static const EventSinkMap eventSinkMap;
  const EventSinkMap* GetEventSinkMap() const override { return &eventSinkMap; }

 protected:
  void DoDataExchange(CDataExchange* pDX) override;

  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnSize(UINT nType, int cx, int cy);
  void OnLoadImage();
  void OnSaveImage();
  void OnGrab();
  void OnRecalculate();
  void OnDestroy();
  // Events of the display control: button, shift state, x and y in image pixels, unused.
  void OnDisplayMouseDown(int button, int shift, int x, int y, int unused);
  void OnDisplayMouseMove(int button, int shift, int x, int y, int unused);

  // Keyboard editing of the circle while the display has the focus (app/editing): arrows move the
  // centre, + - Page Up and Page Down change the radius; true when the key was one of these.
  bool OnDisplayKeyDown(WPARAM key);

 private:
  // The load button's steps once the file is chosen: the load, its message, the format check and
  // reset, the display and the measurement.
  void LoadImageFile(const std::string& path);

  // What we added beside what the window always does, each a class of its own: live mode (F5 or
  // the system menu's item while the camera is active), the trend of the last inspections in
  // "推移", the display's signs, and the command line's answers at start-up.
  void ToggleLive();
  void OnTrend();
  // The system menu's live and trend items, before the separator above the About item.
  void InsertLiveMenuItems();
  void OnInitMenuPopup(CMenu* pPopupMenu, UINT nIndex, BOOL bSysMenu);
  // Recipes (inspection_recipes.cpp): the command line's recipe or the last one, read before the
  // settings dialog so that it offers the recipe's camera, and applied after the camera's start;
  // the system menu's open and save items. Opening one sets the circle and the criteria, reopens
  // the camera with its settings, shows its name after the title and measures.
  void ReadStartRecipe();
  void ApplyStartRecipe(BOOL bNoCamera, const std::string& strSettingsFile, bool measure);
  void OnOpenRecipe();
  void OnSaveRecipe();
  void ApplyRecipe(const RecipeToApply& recipe);
  // The menu's steps for `who`'s recipe; false when its camera did not open (the PLC's is said
  // as a notice, the operator's in a box, as every camera start).
  bool ApplyRecipe(const RecipeToApply& recipe, StationEvent::Who who);
  bool ReopenCamera(const std::string& strSettingsFile, bool forTheLine);
  // The line's select by number (the file read by the station): applied as the menu's open does,
  // but every failure a notice and kFailed instead of a box.
  RequestStatus OpenLineRecipe(const std::string& path, const RecipeFile& file);
  // The camera started as StartCamera does, a failure said as a notice; false then.
  bool StartCameraForTheLine(const std::string& strSettingsFile);
  void CloseCameraForRecipe();
  void ShowRecipeInTitle();

  StartupAnswers m_startupAnswers;
  std::optional<RecipeToApply> m_startRecipe;
  LiveMode m_live;
  Trend m_trend;
  RecipeControl m_recipes{PictureFolderSettingsFile()};
  DisplaySigns m_signs;
  DragEndWatch m_dragEnd;
  // The inspection itself: the window is its client, on the window's thread.
  QtStationThread m_stationThread;
  WindowClient m_stationClient;
  // The station page, with --http: made before the station, which closes it with its other
  // sinks, and gone after it.
  std::unique_ptr<StationPageSink> m_page;
  Station m_station{m_stationThread, m_stationClient};
};
