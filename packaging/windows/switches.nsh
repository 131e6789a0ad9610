; The installer's own switches, read from its command line before /ARGS:
;   /P       passive: a progress window only, no questions
;   /S       silent: no window at all (read by NSIS itself)
;   /UPDATE  an update over the existing installation, into its folder
;   /R       start the program when done
;   /ARGS    everything after it, unchanged, is the command line to start the program with
; The update client quotes every argument after /ARGS that holds a space or a slash, so no token
; before /ARGS is quoted and the first bare "/ARGS" token is the separator.

Var Passive
Var Update
Var Relaunch
Var AppArgs

Function ReadSwitches
  Push $0 ; parameters
  Push $1 ; start of the token
  Push $2 ; end of the token
  Push $3 ; a character, then the token
  Push $4 ; token length
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $Relaunch 0
  StrCpy $AppArgs ""
  ${GetParameters} $0
  StrCpy $1 0
  ${Do}
    ; Skip the spaces before a token.
    StrCpy $3 $0 1 $1
    ${If} $3 == " "
    ${OrIf} $3 == "$\t"
      IntOp $1 $1 + 1
      ${Continue}
    ${EndIf}
    ${If} $3 == ""
      ${ExitDo}
    ${EndIf}
    StrCpy $2 $1
    ${Do}
      IntOp $2 $2 + 1
      StrCpy $3 $0 1 $2
      ${If} $3 == ""
      ${OrIf} $3 == " "
      ${OrIf} $3 == "$\t"
        ${ExitDo}
      ${EndIf}
    ${Loop}
    IntOp $4 $2 - $1
    StrCpy $3 $0 $4 $1
    ${If} $3 == "/ARGS"
      IntOp $2 $2 + 1
      StrCpy $AppArgs $0 "" $2
      ${ExitDo}
    ${ElseIf} $3 == "/P"
      StrCpy $Passive 1
    ${ElseIf} $3 == "/UPDATE"
      StrCpy $Update 1
    ${ElseIf} $3 == "/R"
      StrCpy $Relaunch 1
    ${EndIf}
    StrCpy $1 $2
  ${Loop}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
