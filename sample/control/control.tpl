# The control packages of the loader family. Every package starts with its object id.
PACKAGE Sentry {
  STRING Id
  STRING userId
  TIME transactionTime
  STRING directory
  STRING filePattern
  STRING okDirectory
  STRING failDirectory
  STRING logDirectory
  STRING commanderId
  STRING argId
}
PACKAGE Commander {
  STRING Id
  STRING userId
  TIME transactionTime
  STRING argumentId
}
PACKAGE CommanderAction {
  STRING Id
  STRING userId
  TIME transactionTime
  STRING commanderId
  STRING tableLoadId
  STRING parentTableLoadId
  STRING loaderId
}
PACKAGE Loader {
  STRING Id
  STRING userId
  TIME transactionTime
  STRING executableName
  STRING dataGateway
  STRING description
  STRING releaseInfo
}
PACKAGE LoaderControl {
  STRING Id
  STRING userId
  TIME transactionTime
  STRING tableLoadId
  INT loaderSequenceNumber
  STRING tableActionId
  STRING columnName
  STRING sourceType
  STRING sourceExpression
  STRING sourcePackage
  STRING keyFlag
}
PACKAGE LoadAction {
  STRING Id
  STRING userId
  TIME transactionTime
  STRING dbTableRef
  STRING executionMode
  STRING executable
  STRING arguments
}
PACKAGE ActionControl {
  STRING Id
  STRING userId
  TIME transactionTime
  STRING tableActionId
  INT actionSequenceNumber
  STRING actionType
  STRING actionKey
}
PACKAGE AggrControl {
  STRING Id
  STRING userId
  TIME transactionTime
  STRING aggrId
  STRING columnName
  STRING sourceExpression
  STRING keyFlag
}
PACKAGE AggrGroup {
  STRING Id
  STRING userId
  TIME transactionTime
  STRING groupByList
  STRING tableActionId
}
PACKAGE DatabaseTable {
  STRING Id
  STRING userId
  TIME transactionTime
  STRING tableName
  STRING sid
  STRING username
  STRING password
  STRING calendarVariable
  STRING insertMode
  STRING mapTableName
  STRING historyTableName
  STRING factTableName
  STRING calendarTableName
  STRING requeue
}
PACKAGE ActionOnError {
  STRING Id
  STRING userId
  TIME transactionTime
  STRING statePattern
  STRING codePattern
  STRING action
}
PACKAGE Argument {
  STRING Id
  STRING userId
  TIME transactionTime
  STRING argumentId
  STRING type
  STRING value
  STRING argumentDescriptionId
}
PACKAGE ParserState {
  STRING Id
  STRING userId
  TIME transactionTime
  STRING loaderId
  STRING state
  STRING matchToken
  STRING newState
  STRING action
  STRING tokenSource
}
