openssl x509 -in db.pem -outform der -out db.cer
