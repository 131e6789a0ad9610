; The program files in the install folder: each install records the names of the files it wrote in
; installed-files.txt, and removes the files the previous install recorded before writing its own,
; so nothing of an older version stays behind. The uninstaller removes exactly the recorded files.

!define RECORD_FILE "installed-files.txt"
; How long to wait for a running program to end before giving up: steps of 250 ms.
!define WAIT_STEPS 120

Var Record

; Writes one program file and records its name (used by files.nsh, inside the install section).
!macro OstrelProgramFile name source
  File "/oname=${name}" "${source}"
  FileWrite $Record "${name}$\r$\n"
!macroend

!macro OstrelProgramFileFunctions un
  ; Removes the files that installed-files.txt names, then the record itself. Only plain names in
  ; the install folder count: a line with a path or drive separator is skipped.
  Function ${un}RemoveRecordedFiles
    Push $0
    Push $1
    Push $2
    Push $3
    ClearErrors
    FileOpen $0 "$INSTDIR\${RECORD_FILE}" r
    ${IfNot} ${Errors}
      ${Do}
        ClearErrors
        FileRead $0 $1
        ${If} ${Errors}
          ${ExitDo}
        ${EndIf}
        ; Drop the line break, then refuse anything that is not a plain name.
        ${Do}
          StrCpy $2 $1 1 -1
          ${If} $2 == "$\r"
          ${OrIf} $2 == "$\n"
            StrCpy $1 $1 -1
          ${Else}
            ${ExitDo}
          ${EndIf}
        ${Loop}
        ${If} $1 == ""
        ${OrIf} $1 == "."
        ${OrIf} $1 == ".."
          ${Continue}
        ${EndIf}
        StrCpy $3 0
        ${Do}
          StrCpy $2 $1 1 $3
          ${If} $2 == ""
            ${ExitDo}
          ${EndIf}
          ${If} $2 == "\"
          ${OrIf} $2 == "/"
          ${OrIf} $2 == ":"
            StrCpy $1 ""
            ${ExitDo}
          ${EndIf}
          IntOp $3 $3 + 1
        ${Loop}
        ${If} $1 != ""
          Delete "$INSTDIR\$1"
        ${EndIf}
      ${Loop}
      FileClose $0
      Delete "$INSTDIR\${RECORD_FILE}"
    ${EndIf}
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd

  ; Waits until the installed program is no longer running: a running program's file cannot be
  ; opened for writing. The program ends right after it starts an update, so the wait is short;
  ; after WAIT_STEPS the user may retry (with a window) or the installation stops (without).
  Function ${un}WaitForProgramToEnd
    Push $0
    Push $1
    StrCpy $1 0
    ${DoWhile} ${FileExists} "$INSTDIR\${PROGRAM_EXE}"
      ClearErrors
      FileOpen $0 "$INSTDIR\${PROGRAM_EXE}" a
      ${IfNot} ${Errors}
        FileClose $0
        ${ExitDo}
      ${EndIf}
      ${If} $1 = 0
        DetailPrint "Waiting for ${DISPLAY_NAME} to close..."
      ${EndIf}
      IntOp $1 $1 + 1
      ${If} $1 > ${WAIT_STEPS}
        ${If} $Quiet = 1
          SetErrorLevel 3
          Abort "${DISPLAY_NAME} is still running; close it and run the installer again."
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
          "${DISPLAY_NAME} is still running. Close it, then choose Retry." IDRETRY +3
        SetErrorLevel 3
        Abort "${DISPLAY_NAME} is still running."
        StrCpy $1 1
      ${EndIf}
      Sleep 250
    ${Loop}
    Pop $1
    Pop $0
  FunctionEnd
!macroend
!insertmacro OstrelProgramFileFunctions ""
!insertmacro OstrelProgramFileFunctions "un."
