#include "UnitQuelvar.h"

#include <vector>

#include "application.h"
#include "qtext.h"
#include "relabel.h"

TQuelvar* Quelvar = nullptr;
bool Cancelar = false;

TQuelvar::TQuelvar(QWidget* parent)
    : qv::Form(parent), OpenDialogPrograma(new qv::OpenDialog(this)) {
  setupUi(this);
  OpenDialogPrograma->setObjectName(QStringLiteral("OpenDialogPrograma"));

  OnCreate = [this] { FormCreate(); };
  OnActivate = [this] { FormActivate(); };
  OnClose = [this] { FormClose(); };
  qv::Connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  qv::Connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  qv::Connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
  qv::Connect(FileListBox1, &qv::FileListBox::changed, this, [this] { FileListBox1Change(); });
}

void TQuelvar::Button2Click() {
  close();
}

void TQuelvar::Button1Click() {
  // The batch over the listed maps comes with the batch run.
}

void TQuelvar::SpeedButton1Click() {
  if (OpenDialogPrograma->Execute()) {
    EditPrograma->setText(qv::QStr(OpenDialogPrograma->FileName()));
  }
}

void TQuelvar::FormActivate() {
  Button1->setEnabled(false);
  Cancelar = false;
}

void TQuelvar::FileListBox1Change() {
  Button1->setEnabled(FileListBox1->count() > 0);
}

void TQuelvar::FormClose() {
  // Saves the settings; comes with the settings file.
}

void TQuelvar::FormCreate() {
  // Loads the settings; comes with the settings file.
}

void TQuelvar::ProcesaMap(const std::string& ruta) {
  std::vector<std::string> extensiones;
  for (int i = 0; i < ListBox1->count(); ++i) {
    extensiones.push_back(qv::StdStr(ListBox1->item(i)->text()));
  }
  std::vector<std::string> lineas;
  RelabelMap(ruta, extensiones, lineas);

  // The buffer is filled once per map: nobody sees it, so a batch should not
  // wait for it line by line. Latin-1 keeps every byte of the lines.
  std::string texto;
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    if (i > 0) {
      texto += '\n';
    }
    texto += lineas[i];
  }
  Memo1->setPlainText(QString::fromLatin1(texto.data(), static_cast<qsizetype>(texto.size())));
}
