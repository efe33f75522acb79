#pragma once

#include <QException>
#include <QString>

// An exception with an integer code and a text for the log. Copies made
// through raise() and clone() are of this class, whatever the thrown type was.
class CustomBaseException : public QException
{
public:
    CustomBaseException(int code, QString message) : m_code(code), m_message(std::move(message)) {}
    CustomBaseException(const CustomBaseException& other) = default;
    ~CustomBaseException() override = default;

    int code() const { return m_code; }
    QString message() const { return m_message; }

    void raise() const override { throw CustomBaseException(*this); }
    CustomBaseException* clone() const override { return new CustomBaseException(*this); }

private:
    int m_code;
    QString m_message;
};
