// The main window: the drive, directory and file lists of the .map files,
// the start and exit buttons, the per-map program's fields, and the two
// hidden controls that the relabelling uses as data.
#pragma once

#include <string>
#include <vector>

#include "core/inifile.h"
#include "registro.h"
#include "relabel.h"
#include "resumen.h"
#include "window/controls.h"
#include "window/dialogs.h"
#include "window/form.h"

// The controls are those of the design data (UnitQuelvar.ui), by their names
// there.
class TQuelvar : public qv::ui::Form {
 public:
  TQuelvar();

  qv::ui::Label* const Label1;
  qv::ui::Label* const Label2;
  qv::ui::Image* const Image1;
  qv::ui::DriveComboBox* const DriveComboBox1;
  qv::ui::FilterComboBox* const FilterComboBox1;
  qv::ui::DirectoryListBox* const DirectoryListBox1;
  qv::ui::FileListBox* const FileListBox1;
  qv::ui::Button* const Button1;
  qv::ui::Button* const Button2;
  qv::ui::Memo* const Memo1;
  qv::ui::ListBox* const ListBox1;
  qv::ui::GroupBox* const GroupBoxPrograma;
  qv::ui::Button* const SpeedButton1;
  qv::ui::Label* const Label3;
  qv::ui::Label* const Label4;
  qv::ui::Label* const Label5;
  qv::ui::Label* const Label6;
  qv::ui::Label* const Label7;
  qv::ui::Label* const Label8;
  qv::ui::Label* const Label9;
  qv::ui::Label* const Label10;
  qv::ui::Edit* const EditPrograma;
  qv::ui::CheckBox* const CheckBoxPrograma;
  qv::ui::Edit* const EditParametros;
  qv::OpenDialog* const OpenDialogPrograma;

  void Button2Click();
  void Button1Click();
  void SpeedButton1Click();
  void FormActivate();
  void FileListBox1Change();
  void FormClose();
  void FormCreate();
  void AvisaRestos();
  // Ctrl+Z (and, on Windows, the system menu's entry): asks, then undoes the
  // batch that a plain undo is for, with "&Parar" stopping it; an undo cut
  // off before is finished. Does nothing while a batch runs.
  void DeshaceUltimoLote();

  // Relabels the .map file at `ruta` with the image extensions of ListBox1,
  // and leaves the lines written in Memo1. A map left as it was says so in
  // the result; a file that is skipped raises qv::ESkipped. During a batch,
  // what it replaces goes to the batch's undo record.
  RelabelResult ProcesaMap(const std::string& ruta);

 private:
  qv::OpenDialog openDialogPrograma_;
  Registro* registroLote_ = nullptr;
};

// The one window.
extern TQuelvar* Quelvar;
// Set when a stop of the running batch has been asked for.
extern bool Cancelar;
// The open settings file, from the window's creation to its closing.
extern qv::IniFile* FicheroIni;
