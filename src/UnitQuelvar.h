// The main window: the drive, directory and file lists of the .map files,
// the start and exit buttons, the per-map program's fields, and the two
// hidden controls that the relabelling uses as data.
#pragma once

#include <string>
#include <vector>

#include "core/inifile.h"
#include "dialogs.h"
#include "form.h"
#include "relabel.h"
#include "resumen.h"
#include "ui_UnitQuelvar.h"
#include "undosink.h"

// The controls are the fields of the design data (UnitQuelvar.ui): Label1 to
// Label10, Image1, DriveComboBox1, FilterComboBox1, DirectoryListBox1,
// FileListBox1, Button1, Button2, Memo1, ListBox1, GroupBoxPrograma,
// SpeedButton1, EditPrograma, CheckBoxPrograma and EditParametros.
class TQuelvar : public qv::Form, public Ui::TQuelvar {
  Q_OBJECT

 public:
  explicit TQuelvar(QWidget* parent = nullptr);

  qv::OpenDialog* OpenDialogPrograma;

  void Button2Click();
  void Button1Click();
  void SpeedButton1Click();
  void FormActivate();
  void FileListBox1Change();
  void FormClose();
  void FormCreate();

  // Relabels the .map file at `ruta` with the image extensions of ListBox1,
  // and leaves the lines written in Memo1. A map left as it was says so in
  // the result; a file that is skipped raises qv::ESkipped. During a batch,
  // what it replaces goes to the batch's undo record.
  RelabelResult ProcesaMap(const std::string& ruta);

 private:
  UndoSink* registroLote_ = nullptr;
  // The batch with the switch off: every map of `mapas` in `directorio`,
  // many in flight, the kept and skipped ones counted in `resumen`. Raises the
  // first map's error that ends it, as ProcesaMap would have.
  void LoteSinPrograma(const std::string& directorio, const std::vector<std::string>& mapas,
                       ResumenLote& resumen);
};

// The one window.
extern TQuelvar* Quelvar;
// Set when a stop of the running batch has been asked for.
extern bool Cancelar;
// The open settings file, from the window's creation to its closing.
extern qv::IniFile* FicheroIni;
